#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "DidadivuCapture/AudioCaptureEngineConfiguration.h"
#include "DidadivuCapture/AudioCaptureEngineError.h"
#include "DidadivuCapture/CapturedAudioSample.h"
#include "Platform/AudioRecorder.h"
#include "Support/Clock.h"
#include "Support/SerialQueue.h"

namespace DidadivuCapture {

// Captures what the machine plays (the monitor of the sink that local
// playback goes to) as 32-bit float PCM and hands every buffer, numbered
// from 1 at each start and stamped with the wall clock, to `onSample` on the
// engine's own serial queue. Buffers waiting for that queue are bounded to
// half a second of audio; older ones are dropped first.
class AudioCaptureEngine {
public:
    using SampleHandler = std::function<void(const CapturedAudioSample&)>;

    static constexpr const char* sampleQueueLabel = "didadivu.audio-capture.samples";

    // Records from the default PulseAudio server.
    explicit AudioCaptureEngine(AudioCaptureEngineConfiguration configuration);
    AudioCaptureEngine(AudioCaptureEngineConfiguration configuration, std::shared_ptr<Platform::AudioRecorder> recorder,
                       std::shared_ptr<Support::Clock> clock = Support::SystemClock::shared());
    ~AudioCaptureEngine();
    AudioCaptureEngine(const AudioCaptureEngine&) = delete;
    AudioCaptureEngine& operator=(const AudioCaptureEngine&) = delete;

    void setOnSample(SampleHandler handler);
    const AudioCaptureEngineConfiguration& configuration() const { return configuration_; }
    bool isRunning() const;

    // Opens the recording. Throws AudioCaptureEngineError: alreadyRunning
    // when a recording is open, audioServiceUnavailable when the sound server
    // refuses; nothing is kept after a failure.
    void start();
    // Closes the recording; buffers of it still waiting are not delivered.
    // Never throws; may be called from inside onSample.
    void stop() noexcept;

    // Frames dropped because the sample queue fell half a second behind.
    std::uint64_t droppedFrameCount() const;

private:
    struct PendingChunk {
        std::uint64_t generation;
        std::uint64_t timestampUs;
        std::shared_ptr<const Support::PcmAudioBuffer> buffer;
    };

    void enqueue(std::uint64_t generation, Support::PcmAudioBuffer chunk);
    // Wall-clock time of a buffer's first frame; with pendingMutex_ held.
    std::uint64_t stamp(std::uint64_t generation, std::uint64_t lengthUs);
    void drain();
    void deliver(const PendingChunk& chunk);

    const AudioCaptureEngineConfiguration configuration_;
    const std::shared_ptr<Platform::AudioRecorder> recorder_;
    const std::shared_ptr<Support::Clock> clock_;
    const std::size_t maxPendingFrames_;

    // Serializes start and stop with each other.
    std::mutex operationMutex_;

    // Guards the recording, its generation, the packet number and onSample.
    mutable std::mutex lock_;
    std::unique_ptr<Platform::AudioRecording> recording_;
    std::uint64_t generation_ = 0;
    std::uint64_t nextPacketID_ = 1;
    SampleHandler onSample_;

    mutable std::mutex pendingMutex_;
    std::deque<PendingChunk> pending_;
    std::size_t pendingFrames_ = 0;
    bool drainScheduled_ = false;
    std::uint64_t droppedFrames_ = 0;
    std::uint64_t stampGeneration_ = 0;
    std::uint64_t nextStampUs_ = 0;
    static constexpr std::uint64_t maxStampDriftUs = 100'000;

    Support::SerialQueue sampleQueue_{sampleQueueLabel};
};

}  // namespace DidadivuCapture
