/*
 * Receives audio chunks from a recorder, stamps them with a time and hands them to a handler on a
 * separate queue, so a slow handler does not hold up the recorder. enqueue() puts chunks in a
 * bounded buffer, and drain() empties it through deliver(). operationMutex_ puts start() and
 * stop() in sequence, lock_ guards the recording, handler and packet numbers, and pendingMutex_
 * guards the buffer and stamps. A generation number, raised by both start and stop, marks chunks
 * of an earlier recording as stale.
 */
#include "DidadivuCapture/AudioCaptureEngine.h"

#include <utility>

#include "Platform/AudioServiceError.h"
#include "Platform/PulseAudioRecorder.h"

namespace DidadivuCapture {

AudioCaptureEngine::AudioCaptureEngine(AudioCaptureEngineConfiguration configuration)
    : AudioCaptureEngine(configuration, std::make_shared<Platform::PulseAudioRecorder>()) {}

// Limits the backlog to half a second: at a sample rate of 48000 that is 24000 frames.
AudioCaptureEngine::AudioCaptureEngine(AudioCaptureEngineConfiguration configuration,
                                       std::shared_ptr<Platform::AudioRecorder> recorder,
                                       std::shared_ptr<Support::Clock> clock)
    : configuration_(configuration),
      recorder_(std::move(recorder)),
      clock_(std::move(clock)),
      maxPendingFrames_(static_cast<std::size_t>(configuration_.sampleRate / 2)) {}

AudioCaptureEngine::~AudioCaptureEngine() {
    // The recording ends first, so that no new chunk schedules a drain on a queue being stopped.
    stop();
    sampleQueue_.stop();
}

void AudioCaptureEngine::setOnSample(SampleHandler handler) {
    std::lock_guard lock(lock_);
    onSample_ = std::move(handler);
}

bool AudioCaptureEngine::isRunning() const {
    std::lock_guard lock(lock_);
    return recording_ != nullptr;
}

std::uint64_t AudioCaptureEngine::droppedFrameCount() const {
    std::lock_guard lock(pendingMutex_);
    return droppedFrames_;
}

void AudioCaptureEngine::start() {
    std::lock_guard operation(operationMutex_);
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(lock_);
        if (recording_) throw AudioCaptureEngineError(AudioCaptureEngineError::Kind::alreadyRunning);
        // Taken before opening because the callback carries the number. If opening fails,
        // recording_ stays null and start() can be tried again with a new number.
        generation = ++generation_;
    }
    const Platform::AudioRecordingFormat format{static_cast<std::int32_t>(configuration_.sampleRate),
                                                static_cast<std::int32_t>(configuration_.channels)};
    std::unique_ptr<Platform::AudioRecording> recording;
    try {
        recording = recorder_->open(
            format, [this, generation](Support::PcmAudioBuffer chunk) { enqueue(generation, std::move(chunk)); });
    } catch (const Platform::AudioServiceError& error) {
        throw AudioCaptureEngineError(AudioCaptureEngineError::Kind::audioServiceUnavailable, error.what());
    }
    std::lock_guard lock(lock_);
    recording_ = std::move(recording);
    nextPacketID_ = 1;
}

void AudioCaptureEngine::stop() noexcept {
    std::lock_guard operation(operationMutex_);
    std::unique_ptr<Platform::AudioRecording> recording;
    {
        std::lock_guard lock(lock_);
        recording = std::move(recording_);
        // Makes chunks that drain() has already taken out of the buffer stale, which clearing the
        // buffer alone would miss.
        ++generation_;
    }
    // Closed without any lock held: the recorder's thread may be waiting
    // for pendingMutex_ right now.
    recording.reset();
    std::lock_guard lock(pendingMutex_);
    for (const auto& chunk : pending_) pendingFrames_ -= chunk.buffer->frameCount();
    pending_.clear();
}

void AudioCaptureEngine::enqueue(std::uint64_t generation, Support::PcmAudioBuffer chunk) {
    const std::size_t frames = chunk.frameCount();
    if (frames == 0) return;
    // Length in microseconds: 480 frames at 48000 give 10000.
    const std::uint64_t lengthUs = frames * 1'000'000ULL / static_cast<std::uint64_t>(chunk.sampleRate);
    PendingChunk pending{generation, 0, nullptr};
    pending.buffer = std::make_shared<const Support::PcmAudioBuffer>(std::move(chunk));
    bool schedule = false;
    {
        std::lock_guard lock(pendingMutex_);
        // Stamped before any dropping, so lost chunks leave a gap in time instead of shifting
        // later ones.
        pending.timestampUs = stamp(generation, lengthUs);
        pending_.push_back(std::move(pending));
        pendingFrames_ += frames;
        // Drops the oldest first but keeps the newest even if it exceeds the limit alone. With a
        // limit of 24000, three chunks of 10000 lose one and leave 20000.
        while (pendingFrames_ > maxPendingFrames_ && pending_.size() > 1) {
            const std::size_t dropped = pending_.front().buffer->frameCount();
            pendingFrames_ -= dropped;
            droppedFrames_ += dropped;
            pending_.pop_front();
        }
        // Allows one scheduled drain at a time. drain() clears the flag under the same mutex that
        // shows it an empty buffer, so no chunk is left waiting without a drain.
        if (!drainScheduled_) {
            drainScheduled_ = true;
            schedule = true;
        }
    }
    if (schedule) sampleQueue_.async([this] { drain(); });
}

std::uint64_t AudioCaptureEngine::stamp(std::uint64_t generation, std::uint64_t lengthUs) {
    // The buffer's first frame was recorded one buffer length ago. Buffers
    // arrive in uneven bursts, so while that estimate stays within 100 ms of
    // the end of the previous buffer the stamps simply continue from it; a
    // larger distance (a gap in the recording, a clock step) starts afresh
    // from the estimate.
    const std::uint64_t now = clock_->wallMicros();
    const std::uint64_t estimate = now > lengthUs ? now - lengthUs : now;
    std::uint64_t result = estimate;
    if (stampGeneration_ == generation) {
        const std::uint64_t expected = nextStampUs_;
        // Ordered to avoid unsigned wrap-around. With 1000000 expected, an estimate of 1020000 is
        // 20000 away and yields 1000000; an estimate of 1200000 is too far and is used itself.
        const std::uint64_t distance = estimate > expected ? estimate - expected : expected - estimate;
        if (distance <= maxStampDriftUs) result = expected;
    }
    stampGeneration_ = generation;
    nextStampUs_ = result + lengthUs;
    return result;
}

void AudioCaptureEngine::drain() {
    for (;;) {
        PendingChunk chunk{};
        {
            std::lock_guard lock(pendingMutex_);
            if (pending_.empty()) {
                drainScheduled_ = false;
                return;
            }
            chunk = std::move(pending_.front());
            pending_.pop_front();
            pendingFrames_ -= chunk.buffer->frameCount();
        }
        // Called with the mutex released, so the recorder can keep adding chunks while the handler
        // runs.
        deliver(chunk);
    }
}

void AudioCaptureEngine::deliver(const PendingChunk& chunk) {
    SampleHandler handler;
    CapturedAudioSample sample;
    {
        std::lock_guard lock(lock_);
        // A buffer of a recording that was closed or replaced is not delivered.
        if (!recording_ || chunk.generation != generation_) return;
        // Numbered at delivery, so chunks dropped from the backlog leave no gap in the IDs; a
        // missing handler still uses one up.
        sample.packetID = nextPacketID_++;
        handler = onSample_;
    }
    if (!handler) return;
    sample.timestampUs = chunk.timestampUs;
    sample.sampleBuffer = chunk.buffer;
    // Runs on a copy without lock_ held, so the handler may call setOnSample() or isRunning(). A
    // call already past the check can still finish after stop() returns.
    handler(sample);
}

}  // namespace DidadivuCapture
