#include "DidadivuHost/media/VideoStreamer.h"

#include <algorithm>
#include <utility>

#include "DidadivuCapture/ScreenCaptureEngineError.h"
#include "DidadivuDiagnostics/HostEvents.h"
#include "DidadivuHost/media/TelemetryReportHandling.h"
#include "DidadivuMedia/VideoEncoder.h"
#include "DidadivuProtocol/VideoStreamFrame.h"

namespace DidadivuHost::Media {

namespace Events = DidadivuDiagnostics::HostEvents;
using DidadivuCapture::ScreenCaptureEngineError;
using DidadivuProtocol::DatagramFlags;

namespace {

std::string describe(const std::exception& error) {
    std::string text = error.what();
    return text.empty() ? std::string("unknown error") : text;
}

}  // namespace

VideoStreamer::VideoStreamer(Dependencies dependencies)
    : client_(dependencies.client),
      verboseState_(dependencies.verboseState),
      printer_(dependencies.printer),
      media_(std::move(dependencies.media)),
      clock_(dependencies.clock ? std::move(dependencies.clock) : Support::SystemClock::shared()),
      controlQueue_(dependencies.controlQueue),
      hooks_(std::move(dependencies.hooks)),
      encodeQueue_(std::make_unique<Support::SerialQueue>(encodeQueueLabel, clock_)) {}

VideoStreamer::~VideoStreamer() { encodeQueue_->stop(); }

std::string VideoStreamer::startErrorMessage(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ScreenCaptureEngineError& captureError) {
        switch (captureError.kind()) {
        case ScreenCaptureEngineError::Kind::screenRecordingPermissionDenied: return permissionDeniedStartMessage;
        case ScreenCaptureEngineError::Kind::noDisplayAvailable: return noDisplayStartMessage;
        case ScreenCaptureEngineError::Kind::alreadyRunning: return alreadyRunningStartMessage;
        }
        return describe(captureError);
    } catch (const std::exception& other) {
        return describe(other);
    } catch (...) {
        return "unknown error";
    }
}

// ---- starting, on the control queue ----

void VideoStreamer::start(const Support::Uuid& sessionID, const std::function<bool()>& stillCurrent) {
    if (isStreaming()) {
        print(Events::videoStreamAlreadyRunning(sessionID.string()));
        return;
    }
    // Every stop from here on voids this start (see the commit below).
    std::uint64_t stopsSeen = 0;
    {
        std::lock_guard lock(mutex_);
        stopsSeen = stopCount_;
    }
    const DidadivuMedia::VideoEncoderConfig config = hooks_.effectiveVideoConfig();

    std::shared_ptr<DidadivuMedia::H264Encoder> encoder;
    try {
        encoder = media_.makeVideoEncoder(config);
    } catch (...) {
        handleStartFailure(std::current_exception(), sessionID);
        return;
    }

    const DidadivuCapture::ScreenCaptureDisplaySelection selection = hooks_.displaySelection();
    std::optional<std::uint32_t> selectedID;
    if (selection.kind() == DidadivuCapture::ScreenCaptureDisplaySelection::Kind::single) {
        selectedID = selection.displayID();
    }
    DidadivuCapture::ScreenCaptureEngineConfiguration captureConfiguration(
        std::max(config.width, 1), std::max(config.height, 1), std::max(config.framesPerSecond, 1), captureQueueDepth,
        selection);
    captureConfiguration.selectedDisplayID = selectedID;

    std::shared_ptr<ScreenCaptureRun> capture;
    try {
        capture = media_.makeScreenCapture(captureConfiguration);
    } catch (...) {
        finishEncoder(std::move(encoder));
        handleStartFailure(std::current_exception(), sessionID);
        return;
    }

    // The session's stop raises its own epoch before it takes the stream out
    // here. So whichever way a stop and this start interleave, either the
    // epoch has moved when `stillCurrent` looks, or the stop count has moved
    // when the run is taken on below, or the stop comes after and takes the
    // new run out: a stop never leaves a run behind it.
    std::uint64_t streamGeneration = 0;
    bool stale = !stillCurrent();
    if (!stale) {
        std::lock_guard lock(mutex_);
        if (stopCount_ != stopsSeen || running_) {
            stale = true;
        } else {
            encoder_ = encoder;
            captureEngine_ = capture;
            running_ = true;
            forceNextKeyframe_ = true;
            activeSessionID_ = sessionID;
            streamGeneration = ++streamGeneration_;
            lastKeyframeSentAt_.reset();
            lastFrameArrivedAt_.reset();
            // The first frame's encode arms the watch.
            watchesKeyframes_ = capture->deliversOnlyChanges();
            keyframeWatchAt_.reset();
            keyframeInterval_ = std::chrono::seconds(std::max<std::int64_t>(config.keyframeIntervalSeconds, 1));
        }
    }
    if (stale) {
        // A stop came in while this start was being prepared.
        finishEncoder(std::move(encoder));
        return;
    }

    capture->setOnFrame([this, sessionID, streamGeneration](const DidadivuCapture::CapturedScreenFrame& frame) {
        encodeAndSend(frame, sessionID, streamGeneration);
    });
    try {
        capture->start();
        print(Events::videoStreamStarted(sessionID.string(), std::to_string(config.width),
                                         std::to_string(config.height), std::to_string(config.framesPerSecond),
                                         std::string(DidadivuMedia::rawValue(config.codec))));
    } catch (...) {
        capture->setOnFrame(nullptr);
        handleStartFailure(std::current_exception(), sessionID);
        return;
    }

    // Asked after the run was taken on: a client's audio wish that comes in
    // meanwhile sees the run, or this sees the wish.
    if (!hooks_.audioRequested()) return;
    bool audio = false;
    {
        std::lock_guard lock(mutex_);
        audio = running_ && streamGeneration == streamGeneration_;
    }
    if (audio) hooks_.startAudio(sessionID);
}

void VideoStreamer::handleStartFailure(const std::exception_ptr& error, const Support::Uuid& sessionID) {
    const std::string message = startErrorMessage(error);
    bool permission = false;
    try {
        std::rethrow_exception(error);
    } catch (const ScreenCaptureEngineError& captureError) {
        permission = captureError.kind() == ScreenCaptureEngineError::Kind::screenRecordingPermissionDenied;
    } catch (...) {
    }
    print(Events::videoStreamStartFailed(sessionID.string(), message,
                                         permission ? "SCREEN_RECORDING_PERMISSION_DENIED" : ""));
    try {
        DidadivuProtocol::ControlMessageFields fields;
        fields.type = DidadivuProtocol::ControlMessageType::error;
        fields.sessionID = sessionID;
        if (permission) fields.code = DidadivuProtocol::ErrorCode::screenRecordingPermissionDenied;
        fields.message = message;
        fields.fatal = true;
        client_.sendControl(DidadivuProtocol::ControlMessage(std::move(fields)));
    } catch (...) {
    }
    // On the control queue: control jobs asked for after this start still run.
    hooks_.stopAudio();
    stop();
}

// ---- stopping ----

VideoStreamer::TakenStream VideoStreamer::takeStreamLocked() {
    TakenStream taken{std::move(captureEngine_), std::move(encoder_)};
    captureEngine_.reset();
    encoder_.reset();
    running_ = false;
    forceNextKeyframe_ = true;
    activeSessionID_.reset();
    ++stopCount_;
    return taken;
}

VideoStreamer::TakenStream VideoStreamer::takeStream() {
    TakenStream taken;
    {
        std::lock_guard lock(mutex_);
        taken = takeStreamLocked();
    }
    if (taken.capture) taken.capture->setOnFrame(nullptr);
    return taken;
}

void VideoStreamer::stop() {
    TakenStream taken = takeStream();
    if (taken.capture) {
        // Stopped behind any start in progress, so two runs never overlap.
        controlQueue_.async([capture = std::move(taken.capture)] { capture->stop(); });
    }
    finishEncoder(std::move(taken.encoder));
}

void VideoStreamer::stopAndWait() {
    TakenStream taken = takeStream();
    if (taken.capture) taken.capture->stop();
    finishEncoder(std::move(taken.encoder));
}

void VideoStreamer::shutDown() {
    TakenStream taken = takeStream();
    if (taken.capture) taken.capture->stop();
    encodeQueue_->stop();
}

void VideoStreamer::finishEncoder(std::shared_ptr<DidadivuMedia::H264Encoder> encoder) {
    if (!encoder) return;
    // On the encode queue, after the frame being encoded: the encoder takes
    // no lock of its own.
    encodeQueue_->async([encoder = std::move(encoder)] {
        try {
            (void)encoder->finish();
        } catch (...) {
        }
    });
}

void VideoStreamer::waitForEncodes() {
    encodeQueue_->sync([] {});
}

// ---- the encode gate, on the capture run's frame queue ----

void VideoStreamer::encodeAndSend(const DidadivuCapture::CapturedScreenFrame& frame, const Support::Uuid& sessionID,
                                  std::uint64_t streamGeneration) {
    std::int64_t pending = -1;
    std::int64_t dropped = 0;
    bool schedule = false;
    {
        std::lock_guard lock(mutex_);
        lastFrameArrivedAt_ = clock_->now();
        // Frames of an earlier run would only be thrown away by the encoder.
        for (auto it = waitingFrames_.begin(); it != waitingFrames_.end();) {
            if (it->streamGeneration != streamGeneration_) {
                it = waitingFrames_.erase(it);
                --pendingEncodes_;
            } else {
                ++it;
            }
        }
        if (pendingEncodes_ < maxPendingEncodes || waitingFrames_.empty()) {
            ++pendingEncodes_;
            waitingFrames_.push_back(WaitingFrame{frame, sessionID, streamGeneration});
        } else {
            // The encoder is behind: the newest waiting frame is dropped and
            // this one, showing the screen as it is now, waits instead.
            WaitingFrame& newest = waitingFrames_.back();
            newest.frame = DidadivuCapture::replacingSkipped(newest.frame, frame);
            newest.sessionID = sessionID;
            newest.streamGeneration = streamGeneration;
            ++droppedFrameCount_;
            pending = pendingEncodes_;
            dropped = droppedFrameCount_;
        }
        if (!encodeDrainScheduled_) {
            encodeDrainScheduled_ = true;
            schedule = true;
        }
    }
    if (schedule) encodeQueue_->async([this] { drainEncodes(); });
    if (pending >= 0) print(Events::frameDropped(std::to_string(pending), std::to_string(dropped)));
}

// ---- the encode step, on the encode queue ----

void VideoStreamer::drainEncodes() {
    // At most as many frames as may be pending, then the job makes way for
    // other work on the queue (a bit-rate change waits for no more than
    // that) and carries on as a new job.
    for (std::int64_t done = 0; done < maxPendingEncodes; ++done) {
        WaitingFrame next;
        {
            std::lock_guard lock(mutex_);
            if (waitingFrames_.empty()) {
                encodeDrainScheduled_ = false;
                return;
            }
            next = std::move(waitingFrames_.front());
            waitingFrames_.pop_front();
        }
        encodeStep(next.frame, next.sessionID, next.streamGeneration);
    }
    encodeQueue_->async([this] { drainEncodes(); });
}

void VideoStreamer::encodeStep(const DidadivuCapture::CapturedScreenFrame& frame, const Support::Uuid& sessionID,
                               std::uint64_t streamGeneration) {
    struct PendingRelease {
        VideoStreamer& streamer;
        ~PendingRelease() {
            std::optional<KeyframeWatchJob> watch;
            {
                std::lock_guard lock(streamer.mutex_);
                --streamer.pendingEncodes_;
                // The frame moved the keyframe's due time, or the screen may
                // count as still from now on.
                watch = streamer.armKeyframeWatchLocked(streamer.keyframeWatchDueLocked(streamer.clock_->now()));
            }
            if (watch) streamer.scheduleKeyframeWatch(*watch);
        }
    } release{*this};

    std::shared_ptr<DidadivuMedia::H264Encoder> encoder;
    bool force = false;
    {
        std::lock_guard lock(mutex_);
        if (!running_ || streamGeneration != streamGeneration_) return;
        encoder = encoder_;
        force = forceNextKeyframe_;
        forceNextKeyframe_ = false;
    }
    if (!encoder) return;

    DidadivuMedia::EncodedAccessUnit unit;
    try {
        unit = encoder->encode(frame.frameID, frame.timestampUs, frame.encoderView(), force);
    } catch (const std::exception& error) {
        noteFrameFailure(sessionID, describe(error), false);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        if (!running_ || streamGeneration != streamGeneration_) return;
    }
    sendEncodedFrame(std::move(unit), sessionID);
}

// ---- the keyframe watch of a change-driven capture, on the encode queue ----

std::optional<Support::Clock::TimePoint> VideoStreamer::keyframeWatchDueLocked(Support::Clock::TimePoint now) const {
    if (!running_ || !watchesKeyframes_) return std::nullopt;
    // Frames being encoded arm the watch again when they are done.
    if (pendingEncodes_ > 0) return std::nullopt;
    Support::Clock::TimePoint due;
    if (forceNextKeyframe_) {
        due = now;
    } else if (lastKeyframeSentAt_) {
        due = *lastKeyframeSentAt_ + keyframeInterval_;
    } else {
        return std::nullopt;  // no keyframe sent and none asked for: the first frame is one
    }
    const Support::Clock::TimePoint stillFrom = lastFrameArrivedAt_ ? *lastFrameArrivedAt_ + stillScreenDelay : now;
    return std::max(due, stillFrom);
}

std::optional<VideoStreamer::KeyframeWatchJob> VideoStreamer::armKeyframeWatchLocked(
    std::optional<Support::Clock::TimePoint> at) {
    if (!at || (keyframeWatchAt_ && *keyframeWatchAt_ <= *at)) return std::nullopt;
    keyframeWatchAt_ = at;
    return KeyframeWatchJob{*at, streamGeneration_, ++keyframeWatchToken_};
}

void VideoStreamer::scheduleKeyframeWatch(const KeyframeWatchJob& job) {
    encodeQueue_->at(
        job.at, [this, generation = job.streamGeneration, token = job.token] { watchKeyframes(generation, token); });
}

void VideoStreamer::armKeyframeWatch() {
    std::optional<KeyframeWatchJob> watch;
    {
        std::lock_guard lock(mutex_);
        watch = armKeyframeWatchLocked(keyframeWatchDueLocked(clock_->now()));
    }
    if (watch) scheduleKeyframeWatch(*watch);
}

void VideoStreamer::watchKeyframes(std::uint64_t streamGeneration, std::uint64_t token) {
    std::shared_ptr<ScreenCaptureRun> capture;
    std::optional<KeyframeWatchJob> watch;
    {
        std::lock_guard lock(mutex_);
        if (token != keyframeWatchToken_) return;  // replaced by an earlier watch
        keyframeWatchAt_.reset();
        if (!running_ || streamGeneration != streamGeneration_) return;
        const auto now = clock_->now();
        const auto at = keyframeWatchDueLocked(now);
        if (at && *at <= now) {
            // The screen is still and a keyframe is due: asked for now, or
            // the last one is a whole interval old.
            forceNextKeyframe_ = true;
            capture = captureEngine_;
        }
        if (!capture) watch = armKeyframeWatchLocked(at);
    }
    if (capture) {
        // The picture arrives as a frame; its encode arms the next watch.
        capture->refresh();
        return;
    }
    if (watch) scheduleKeyframeWatch(*watch);
}

void VideoStreamer::sendEncodedFrame(DidadivuMedia::EncodedAccessUnit unit, const Support::Uuid& sessionID) {
    DatagramFlags flags = DatagramFlags::frameStart | DatagramFlags::frameEnd;
    if (unit.isIDR) flags |= DatagramFlags::keyframe;
    if (unit.includesConfiguration) flags |= DatagramFlags::config;
    const std::size_t payloadBytes = unit.data.size();

    DidadivuProtocol::VideoStreamFrame videoFrame;
    videoFrame.sessionID = sessionID;
    videoFrame.frameID = unit.frameID;
    videoFrame.timestampUs = unit.timestampUs;
    videoFrame.flags = flags;
    videoFrame.payload = std::move(unit.data);
    try {
        client_.sendVideoFrame(videoFrame);
    } catch (const VideoSendCongested& error) {
        // The frame never left: the client's picture has a gap until the
        // next keyframe, so ask for one now.
        {
            std::lock_guard lock(mutex_);
            ++droppedFrameCount_;
        }
        noteFrameFailure(sessionID, describe(error), true);
        return;
    } catch (const std::exception& error) {
        noteFrameFailure(sessionID, describe(error), false);
        return;
    }

    if (unit.isIDR) {
        std::lock_guard lock(mutex_);
        lastKeyframeSentAt_ = clock_->now();
    }
    const std::int64_t count =
        hooks_.countSentFrame(static_cast<std::int64_t>(payloadBytes + DidadivuProtocol::VideoStreamFrame::headerSize));
    if (verboseState_.isEnabled()) {
        print(Events::videoFrameSent(std::to_string(count), sessionID.string(), std::to_string(unit.frameID),
                                     std::to_string(payloadBytes), std::to_string(flags.rawValue())));
    }
}

void VideoStreamer::noteFrameFailure(const Support::Uuid& sessionID, const std::string& message, bool forceKeyframe) {
    {
        std::lock_guard lock(mutex_);
        const auto now = clock_->now();
        if (forceKeyframe) {
            forceNextKeyframe_ = true;
        } else if (!lastLossKeyframeAt_ || now - *lastLossKeyframeAt_ >= lossKeyframeInterval) {
            forceNextKeyframe_ = true;
            lastLossKeyframeAt_ = now;
        }
    }
    print(Events::videoFrameSendFailed(sessionID.string(), message));
}

// ---- requests from the client and the quality control ----

void VideoStreamer::requestKeyframe() {
    {
        std::lock_guard lock(mutex_);
        forceNextKeyframe_ = true;
    }
    armKeyframeWatch();
}

void VideoStreamer::noteHeavyLoss(Support::Clock::TimePoint now) {
    {
        std::lock_guard lock(mutex_);
        if (!TelemetryReportHandling::lossKeyframeDue(lastLossKeyframeAt_, now)) return;
        forceNextKeyframe_ = true;
        lastLossKeyframeAt_ = now;
    }
    armKeyframeWatch();
}

bool VideoStreamer::retargetBitrate(std::int64_t bitrateBps) {
    std::shared_ptr<DidadivuMedia::H264Encoder> encoder;
    {
        std::lock_guard lock(mutex_);
        encoder = encoder_;
    }
    auto* video = dynamic_cast<DidadivuMedia::VideoEncoder*>(encoder.get());
    if (video == nullptr) return false;
    // The encoder is not thread-safe: change it between frames.
    std::exception_ptr failure;
    encodeQueue_->sync([&] {
        try {
            video->updateTargetBitrate(bitrateBps);
        } catch (...) {
            failure = std::current_exception();
        }
    });
    if (failure) std::rethrow_exception(failure);
    return true;
}

// ---- state ----

bool VideoStreamer::isStreaming() const {
    std::lock_guard lock(mutex_);
    return running_;
}

std::optional<Support::Uuid> VideoStreamer::runningSessionID() const {
    std::lock_guard lock(mutex_);
    return running_ ? activeSessionID_ : std::nullopt;
}

std::int64_t VideoStreamer::droppedFrameCount() const {
    std::lock_guard lock(mutex_);
    return droppedFrameCount_;
}

}  // namespace DidadivuHost::Media
