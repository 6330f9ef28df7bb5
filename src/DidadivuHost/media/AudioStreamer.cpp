/*
 * Carries captured sound from the capture callback to the datagram sender. start() and stop() only
 * change shared state under mutex_ and post jobs; the control queue then builds or tears down
 * engine, encoder and routing, while enqueueSample() fills a line that drain() empties on the
 * encode queue. The two sides are tied by the run id: a started capture gets a fresh one, and a
 * buffer or packet whose id no longer matches active_ is discarded. Clearing active_ therefore
 * silences a stream before its capture has actually stopped.
 */
#include "DidadivuHost/media/AudioStreamer.h"

#include <algorithm>
#include <condition_variable>
#include <string>
#include <utility>

#include "DidadivuDiagnostics/HostEvents.h"
#include "DidadivuProtocol/AudioDatagram.h"
#include "Support/NumericCast.h"

namespace DidadivuHost::Media {

namespace Events = DidadivuDiagnostics::HostEvents;
using DidadivuCapture::AudioCaptureEngine;
using DidadivuCapture::AudioCaptureEngineConfiguration;
using DidadivuCapture::CapturedAudioSample;

namespace {

std::string describe(const std::exception& error) {
    std::string text = error.what();
    return text.empty() ? std::string("unknown error") : text;
}

// Multiplies before dividing to keep precision: 480 frames at 48000 Hz give 480,000,000 / 48000 =
// 10,000 us. A rate of zero or less yields 0 instead of a division by zero, and such a buffer adds
// nothing to the queued time.
std::int64_t durationUs(const Support::PcmAudioBuffer& buffer) {
    if (buffer.sampleRate <= 0) return 0;
    return static_cast<std::int64_t>(buffer.frameCount()) * 1'000'000 / buffer.sampleRate;
}

}  // namespace

AudioStreamer::Media AudioStreamer::Media::platform() {
    Media media;
    media.makeCaptureEngine = [](const AudioCaptureEngineConfiguration& configuration) {
        return std::make_unique<AudioCaptureEngine>(configuration);
    };
    media.makeEncoder = [](const DidadivuMedia::AudioEncoderConfig& config) {
        return AudioPacketEncoding::aac(config);
    };
    media.routing = AudioOutputRouting::pulseAudio();
    return media;
}

AudioStreamer::AudioStreamer(Dependencies dependencies)
    : sender_(dependencies.sender),
      printer_(dependencies.printer),
      media_(std::move(dependencies.media)),
      isVideoSessionCurrent_(std::move(dependencies.isVideoSessionCurrent)),
      onDatagramSent_(std::move(dependencies.onDatagramSent)),
      encoderConfig_(dependencies.encoderConfig),
      encodeQueue_(std::make_unique<Support::SerialQueue>(encodeQueueLabel)),
      controlQueue_(std::make_unique<Support::SerialQueue>(controlQueueLabel)) {}

AudioStreamer::~AudioStreamer() {
    stop();
    // The empty job runs behind the runStop() just posted, so the normal teardown has happened
    // before the queues themselves are stopped.
    controlQueue_->sync([] {});
    controlQueue_->stop();
    encodeQueue_->stop();
    // Whatever a job could not finish.
    stopCaptureAndRestore();
}

AudioCaptureEngineConfiguration AudioStreamer::captureConfiguration(const DidadivuMedia::AudioEncoderConfig& config) {
    return AudioCaptureEngineConfiguration(Support::clampedIntegral<std::int64_t>(config.sampleRate),
                                           static_cast<std::int64_t>(config.channels));
}

// ---- requests ----

void AudioStreamer::start(const Support::Uuid& sessionID, std::uint64_t generation) {
    std::uint64_t request = 0;
    {
        std::lock_guard lock(mutex_);
        // runStart() compares this number with request_ again. Two quick starts take 1 and 2, so
        // job 1 finds request_ at 2 and returns without touching the audio.
        request = ++request_;
        ++pendingStarts_;
    }
    controlQueue_->async([this, request, sessionID, generation] { runStart(request, sessionID, generation); });
}

void AudioStreamer::stop() {
    {
        std::lock_guard lock(mutex_);
        // Makes start jobs still waiting on the control queue stale. Raising pendingStops_ under
        // the same lock, not in the job, lets state() report stopping as soon as this call
        // returns.
        ++request_;
        active_.reset();
        streaming_ = false;
        queued_.clear();
        queuedUs_ = 0;
        ++pendingStops_;
    }
    controlQueue_->async([this] { runStop(); });
}

bool AudioStreamer::stopAndWait(std::chrono::milliseconds timeout) {
    stop();
    struct Signal {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
    };
    // Shared ownership is needed because after a timeout this function returns while the job below
    // may still be queued and will touch the signal later.
    auto signal = std::make_shared<Signal>();
    // Queued behind the runStop() that stop() posted, so reaching this job means capture and
    // routing are done. A timeout does not cancel the stop.
    controlQueue_->async([signal] {
        std::lock_guard lock(signal->mutex);
        signal->finished = true;
        signal->done.notify_all();
    });
    std::unique_lock lock(signal->mutex);
    return signal->done.wait_for(lock, timeout, [&] { return signal->finished; });
}

void AudioStreamer::waitUntilIdle() {
    // An encode may ask for a stop, and a start may let buffers in: wait
    // until neither queue has anything left.
    for (;;) {
        controlQueue_->sync([] {});
        encodeQueue_->sync([] {});
        // drain() posts itself again for each buffer, so one sync can return with buffers still
        // waiting. The counters and the line are read under one lock, and the loop repeats until
        // all of them are clear.
        std::lock_guard lock(mutex_);
        if (queued_.empty() && !drainScheduled_ && pendingStarts_ == 0 && pendingStops_ == 0) return;
    }
}

AudioStreamer::State AudioStreamer::state() const {
    std::lock_guard lock(mutex_);
    // A pending stop outranks the rest: a start asked for right after a stop shows stopping until
    // runStop() ends, then starting.
    if (pendingStops_ > 0) return State::stopping;
    if (streaming_) return State::streaming;
    if (pendingStarts_ > 0) return State::starting;
    return State::idle;
}

std::size_t AudioStreamer::queuedSampleCount() const {
    std::lock_guard lock(mutex_);
    return queued_.size();
}

std::uint64_t AudioStreamer::droppedSampleCount() const {
    std::lock_guard lock(mutex_);
    return droppedSamples_;
}

DidadivuDiagnostics::EventLine AudioStreamer::samplesDroppedLine(std::uint64_t droppedTotal) {
    return Events::audioSamplesDropped(std::to_string(droppedTotal));
}

// ---- the control queue ----

void AudioStreamer::runStart(std::uint64_t request, const Support::Uuid& sessionID, std::uint64_t generation) {
    // Lowers pendingStarts_ on every way out, early returns and exceptions included; a missed
    // decrement would keep waitUntilIdle() looping forever. The locks in runStart() live in inner
    // scopes, so mutex_ is free when this destructor takes it.
    struct Finished {
        AudioStreamer& streamer;
        ~Finished() {
            std::lock_guard lock(streamer.mutex_);
            --streamer.pendingStarts_;
        }
    } finished{*this};
    const auto superseded = [&] {
        std::lock_guard lock(mutex_);
        return request != request_;
    };

    if (superseded()) return;
    if (isVideoSessionCurrent_ && !isVideoSessionCurrent_(sessionID, generation)) return;
    if (engine_ || muted_) {
        // Started again while streaming: the earlier run ends first.
        {
            std::lock_guard lock(mutex_);
            active_.reset();
            streaming_ = false;
            queued_.clear();
            queuedUs_ = 0;
        }
        // Must come before mute() is called again below, which would otherwise overwrite
        // routingBeforeStream_ while the earlier muting is still in place.
        stopCaptureAndRestore();
    }

    if (!media_.makeEncoder || !media_.makeCaptureEngine) {
        print(Events::audioStreamUnavailable(sessionID.string(), noAudioMediaMessage));
        return;
    }
    std::shared_ptr<AudioPacketEncoding> encoder;
    std::unique_ptr<AudioCaptureEngine> engine;
    // Both objects stay local until they are ready, so a failure in either factory leaves no
    // member to undo.
    try {
        encoder = media_.makeEncoder(encoderConfig_);
        engine = media_.makeCaptureEngine(captureConfiguration(encoderConfig_));
    } catch (const std::exception& error) {
        print(Events::audioStreamUnavailable(sessionID.string(), describe(error)));
        return;
    }

    std::uint64_t runID = 0;
    {
        std::lock_guard lock(mutex_);
        // Checked under the same lock that installs active_. A stop() either came before and is
        // seen here, or comes after and clears the run; it cannot slip in between.
        if (request != request_) return;
        runID = ++nextRunID_;
        // Installed before engine->start(), because enqueueSample() rejects buffers without a
        // matching run and the first ones would be lost.
        active_ = Run{runID, sessionID, encoder, 1};
    }
    // The id is captured by value, so a late callback from an earlier engine cannot feed its
    // buffers into a newer run.
    engine->setOnSample([this, runID](const CapturedAudioSample& sample) { enqueueSample(runID, sample); });
    try {
        engine->start();
    } catch (const std::exception& error) {
        engine->setOnSample(nullptr);
        {
            std::lock_guard lock(mutex_);
            if (active_ && active_->id == runID) active_.reset();
        }
        print(Events::audioStreamUnavailable(sessionID.string(), describe(error)));
        return;
    }
    engine_ = std::move(engine);
    // A stop or start that came in meanwhile runs next and ends this
    // capture; the routing is left alone for it.
    if (superseded()) return;

    if (media_.routing.mute) {
        routingBeforeStream_ = media_.routing.mute();
        muted_ = true;
    }
    // A stop() during mute() has already cleared active_ and streaming_. Setting streaming_
    // without this check would leave it true afterwards, since runStop() does not clear it.
    bool current = false;
    {
        std::lock_guard lock(mutex_);
        current = active_ && active_->id == runID;
        if (current) streaming_ = true;
    }
    if (current && printer_.isVerbose()) {
        print(Events::audioStreamStarted(
            sessionID.string(), std::to_string(Support::clampedIntegral<std::int64_t>(encoderConfig_.sampleRate)),
            std::to_string(encoderConfig_.channels)));
    }
}

void AudioStreamer::runStop() {
    // Runs without the lock and before the decrement, so state() leaves stopping only once the
    // routing has been handled.
    stopCaptureAndRestore();
    std::lock_guard lock(mutex_);
    --pendingStops_;
}

// Each half clears its own marker, so a repeated call does nothing. They are tested separately
// because runStart() can return with a capture running but the routing not yet muted.
void AudioStreamer::stopCaptureAndRestore() {
    if (engine_) {
        engine_->setOnSample(nullptr);
        engine_->stop();
        engine_.reset();
    }
    if (muted_) {
        muted_ = false;
        const AudioOutputRouting::State previous = std::move(routingBeforeStream_);
        routingBeforeStream_.reset();
        if (media_.routing.restore) media_.routing.restore(previous);
    }
}

// ---- capture callback and encode queue ----

void AudioStreamer::enqueueSample(std::uint64_t runID, const CapturedAudioSample& sample) {
    if (!sample.sampleBuffer) return;
    const std::int64_t duration = durationUs(*sample.sampleBuffer);
    bool schedule = false;
    bool report = false;
    std::uint64_t droppedTotal = 0;
    {
        std::lock_guard lock(mutex_);
        if (!active_ || active_->id != runID) return;
        queued_.push_back({runID, sample, duration});
        queuedUs_ += duration;
        // With 20,000 us buffers, 25 reach the 500,000 us limit exactly; the 26th makes 520,000
        // and pushes out the oldest. Keeping at least one entry lets a single buffer longer than
        // the limit still be encoded.
        while (queued_.size() > 1 && queuedUs_ > maxQueuedAudio.count()) {
            queuedUs_ -= queued_.front().durationUs;
            queued_.pop_front();
            ++droppedSamples_;
            if (!overflowReported_) {
                overflowReported_ = true;
                report = true;
            }
        }
        droppedTotal = droppedSamples_;
        // Keeps at most one drain job outstanding: only the buffer that finds the flag down posts
        // one, and that job goes on reposting itself.
        if (!drainScheduled_) {
            drainScheduled_ = true;
            schedule = true;
        }
    }
    // Printing and posting wait until the lock is released, so the capture callback does not hold
    // up other users of mutex_ meanwhile.
    if (report) print(samplesDroppedLine(droppedTotal));
    if (schedule) encodeQueue_->async([this] { drain(); });
}

void AudioStreamer::drain() {
    QueuedSample next;
    {
        std::lock_guard lock(mutex_);
        if (queued_.empty()) {
            // Lowered in the same lock hold that found the line empty. A buffer arriving
            // afterwards sees the flag down and posts a new job, so none is left stranded. An
            // empty line also ends the overflow, allowing the next one to be reported.
            drainScheduled_ = false;
            overflowReported_ = false;
            return;
        }
        next = std::move(queued_.front());
        queued_.pop_front();
        queuedUs_ -= next.durationUs;
    }
    encodeAndSend(next);
    // One buffer per job, so that waiting for the queue never waits for a
    // capture that keeps delivering.
    encodeQueue_->async([this] { drain(); });
}

bool AudioStreamer::isActiveRun(std::uint64_t runID) const {
    std::lock_guard lock(mutex_);
    return active_ && active_->id == runID;
}

void AudioStreamer::reportSendFailure(std::uint64_t runID, const std::string& message) {
    // A failure after the stream stopped is nobody's business.
    if (isActiveRun(runID)) print(Events::audioDatagramSendFailed(message));
}

void AudioStreamer::encodeAndSend(const QueuedSample& queued) {
    std::shared_ptr<AudioPacketEncoding> encoder;
    std::uint64_t packetID = 0;
    Support::Uuid sessionID;
    {
        std::lock_guard lock(mutex_);
        if (!active_ || active_->id != queued.runID || !active_->encoder) return;
        // The copied pointer keeps the encoder alive if stop() clears active_ while encode() runs
        // without the lock.
        encoder = active_->encoder;
        packetID = active_->nextPacketID;
        sessionID = active_->sessionID;
    }

    std::vector<DidadivuMedia::EncodedAudioPacket> packets;
    try {
        packets = encoder->encode(*queued.sample.sampleBuffer, packetID, queued.sample.timestampUs);
    } catch (const std::exception& error) {
        // Only this buffer is lost: the run stays active and nextPacketID has not moved, so the
        // next buffer reuses the number.
        reportSendFailure(queued.runID, describe(error));
        return;
    }
    // A buffer may produce no packet; back() below needs at least one.
    if (packets.empty()) return;
    {
        // Numbers go on after the last packet, also past a gap the encoder left.
        std::lock_guard lock(mutex_);
        if (active_ && active_->id == queued.runID) {
            // Starting at 5, three packets ending at 7 give max(8, 8) = 8; if the last one is
            // numbered 9, the result is max(8, 10) = 10.
            active_->nextPacketID = std::max<std::uint64_t>(packetID + packets.size(), packets.back().packetID + 1);
        }
    }

    for (auto& packet : packets) {
        // Asked again for each packet, so a stop() partway through a buffer holds back the
        // remaining ones.
        if (!isActiveRun(queued.runID)) return;
        // Taken before the data is moved into the datagram, because the size is still needed for
        // the statistics and the event line.
        const std::size_t payloadBytes = packet.data.size();
        try {
            sender_.sendAudioDatagram(
                DidadivuProtocol::AudioDatagram(packet.packetID, packet.timestampUs, std::move(packet.data)));
        } catch (const std::exception& error) {
            // The rest of this buffer's packets are given up but the run continues. Their numbers
            // are already used, so the receiver sees a gap.
            reportSendFailure(queued.runID, describe(error));
            return;
        }
        if (onDatagramSent_) onDatagramSent_(static_cast<std::int64_t>(payloadBytes + datagramHeaderBytes));
        if (printer_.isVerbose()) {
            print(Events::audioDatagramSent(sessionID.string(), std::to_string(packet.packetID),
                                            std::to_string(payloadBytes)));
        }
    }
}

}  // namespace DidadivuHost::Media
