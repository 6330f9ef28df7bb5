#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "DidadivuCapture/AudioCaptureEngine.h"
#include "DidadivuCapture/AudioCaptureEngineConfiguration.h"
#include "DidadivuCapture/CapturedAudioSample.h"
#include "DidadivuDiagnostics/EventLine.h"
#include "DidadivuDiagnostics/EventLinePrinter.h"
#include "DidadivuDiagnostics/HostEvents.h"
#include "DidadivuHost/media/AudioDatagramSender.h"
#include "DidadivuHost/media/AudioOutputRouting.h"
#include "DidadivuHost/media/AudioPacketEncoding.h"
#include "DidadivuMedia/AudioEncoderConfig.h"
#include "Support/SerialQueue.h"
#include "Support/Uuid.h"

namespace DidadivuHost::Media {

// The audio half of a video session: captures what the machine plays,
// routes local playback to the capture sink while it streams, encodes the
// sound to AAC and sends every packet as one audio datagram. Packets are
// numbered from 1 at every start and on across captured buffers.
//
// Threads: start() and stop() return at once. The capture starts and stops
// and the output routing changes run one after another on the audio control
// queue, so a start asked for right after a stop runs once that stop has
// finished (it is never refused), and a start overtaken by a later start or
// stop does nothing. Captured buffers wait for the encode queue in a
// bounded line (half a second of audio; the oldest is dropped, with a
// warning line once per overflow). Encoding and sending never hold the lock.
//
// Every exit path must end in stop() (or stopAndWait()); the destructor
// stops capture and puts the routing back itself as the last resort.
class AudioStreamer {
public:
    static constexpr const char* encodeQueueLabel = "didadivu.host-cli.audio-encode";
    static constexpr const char* controlQueueLabel = "didadivu.host-cli.audio-control";
    static constexpr std::chrono::microseconds maxQueuedAudio{500'000};
    static constexpr std::size_t datagramHeaderBytes = 20;
    static constexpr const char* samplesDroppedEvent =
        DidadivuDiagnostics::HostEvents::Name::audioSamplesDropped.data();

    enum class State { idle, starting, streaming, stopping };

    struct Media {
        std::function<std::unique_ptr<DidadivuCapture::AudioCaptureEngine>(
            const DidadivuCapture::AudioCaptureEngineConfiguration&)>
            makeCaptureEngine;
        // Throws when no encoder can be made.
        std::function<std::unique_ptr<AudioPacketEncoding>(const DidadivuMedia::AudioEncoderConfig&)> makeEncoder;
        AudioOutputRouting routing;

        // PulseAudio capture and routing on the default server, libavcodec AAC.
        static Media platform();
    };

    static constexpr const char* noAudioMediaMessage = "audio capture is not available";

    struct Dependencies {
        AudioDatagramSender& sender;
        // Writes the event lines; verbose ones follow its verbose switch.
        DidadivuDiagnostics::EventLinePrinter& printer;
        // Empty (the default): every start reports audio as unavailable and
        // nothing is captured or re-routed. The program passes platform().
        Media media = {};
        // Whether the video session a start was asked for is still the one
        // that runs (session and connection generation); asked on the
        // control queue right before capture starts, without any lock of
        // this class held. Empty: always.
        std::function<bool(const Support::Uuid& sessionID, std::uint64_t generation)> isVideoSessionCurrent = {};
        // Called after every datagram sent with its size on the wire
        // (payload + 20), for the statistics.
        std::function<void(std::int64_t wireBytes)> onDatagramSent = {};
        DidadivuMedia::AudioEncoderConfig encoderConfig = DidadivuMedia::AudioEncoderConfig::defaultConfig();
    };

    explicit AudioStreamer(Dependencies dependencies);
    // Stops capture and puts the output routing back before returning.
    ~AudioStreamer();
    AudioStreamer(const AudioStreamer&) = delete;
    AudioStreamer& operator=(const AudioStreamer&) = delete;

    // The capture settings for an encoder configuration: the sample rate as
    // an integer, at least 8000; 1 channel for 0, otherwise at most 2.
    static DidadivuCapture::AudioCaptureEngineConfiguration captureConfiguration(
        const DidadivuMedia::AudioEncoderConfig& config);

    // Starts audio for the running video session `sessionID` of connection
    // `generation`, after every start and stop asked for before. A run in
    // progress is stopped (and its routing put back) first.
    void start(const Support::Uuid& sessionID, std::uint64_t generation);
    // Stops audio: no packet of the current run is sent from now on; the
    // capture stops and the routing is put back on the control queue. Safe
    // to call at any time, also when nothing streams.
    void stop();
    // stop(), then waits up to `timeout` for the capture to stop and the
    // routing to be back. True when it was in time.
    bool stopAndWait(std::chrono::milliseconds timeout);
    // Waits until the control jobs and encodes asked for so far have run.
    void waitUntilIdle();

    State state() const;
    bool isStreaming() const { return state() == State::streaming; }
    // Captured buffers waiting for the encoder, and those dropped because
    // encoding fell behind.
    std::size_t queuedSampleCount() const;
    std::uint64_t droppedSampleCount() const;

    static DidadivuDiagnostics::EventLine samplesDroppedLine(std::uint64_t droppedTotal);

private:
    struct Run {
        std::uint64_t id = 0;
        Support::Uuid sessionID;
        std::shared_ptr<AudioPacketEncoding> encoder;
        std::uint64_t nextPacketID = 1;
    };
    struct QueuedSample {
        std::uint64_t runID = 0;
        DidadivuCapture::CapturedAudioSample sample;
        std::int64_t durationUs = 0;
    };

    // On the control queue.
    void runStart(std::uint64_t request, const Support::Uuid& sessionID, std::uint64_t generation);
    void runStop();
    void stopCaptureAndRestore();

    // Capture callback and the encode queue.
    void enqueueSample(std::uint64_t runID, const DidadivuCapture::CapturedAudioSample& sample);
    void drain();
    void encodeAndSend(const QueuedSample& queued);
    bool isActiveRun(std::uint64_t runID) const;
    void reportSendFailure(std::uint64_t runID, const std::string& message);

    void print(const DidadivuDiagnostics::EventLine& line) { printer_.print(line); }

    AudioDatagramSender& sender_;
    DidadivuDiagnostics::EventLinePrinter& printer_;
    const Media media_;
    const std::function<bool(const Support::Uuid&, std::uint64_t)> isVideoSessionCurrent_;
    const std::function<void(std::int64_t)> onDatagramSent_;
    const DidadivuMedia::AudioEncoderConfig encoderConfig_;

    // ---- guarded by mutex_ ----
    mutable std::mutex mutex_;
    // Raised by every start and stop request: a start job whose request is
    // no longer the newest does nothing.
    std::uint64_t request_ = 0;
    std::uint64_t nextRunID_ = 0;
    // The run whose packets may be sent; none while idle or stopping.
    std::optional<Run> active_;
    bool streaming_ = false;
    std::int64_t pendingStarts_ = 0;
    std::int64_t pendingStops_ = 0;
    std::deque<QueuedSample> queued_;
    std::int64_t queuedUs_ = 0;
    bool drainScheduled_ = false;
    bool overflowReported_ = false;
    std::uint64_t droppedSamples_ = 0;

    // ---- used on the control queue only ----
    std::unique_ptr<DidadivuCapture::AudioCaptureEngine> engine_;
    bool muted_ = false;
    AudioOutputRouting::State routingBeforeStream_;

    // Declared last: stopped first.
    std::unique_ptr<Support::SerialQueue> encodeQueue_;
    std::unique_ptr<Support::SerialQueue> controlQueue_;
};

}  // namespace DidadivuHost::Media
