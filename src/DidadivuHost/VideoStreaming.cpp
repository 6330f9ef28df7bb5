/*
 * Takes captured screen frames through encoding to video datagrams and manages the life of that
 * pipeline. A start builds an encoder and a capture without the lock, publishes both under mutex_
 * with a new stream generation, and then starts the capture. Frames arriving from the capture pass
 * a bounded waiting list, and a drain job on the encode queue encodes and sends them one after
 * another. The generation travels with each frame, so work left from an earlier run is recognised
 * and discarded. Failed frames set forceNextKeyframe_, which the next encode step consumes.
 */
#include "DidadivuCapture/ScreenCaptureEngineError.h"
#include "DidadivuDiagnostics/HostEvents.h"
#include "DidadivuHost/CLIStreamingSession.h"
#include "DidadivuProtocol/VideoStreamFrame.h"
#include "DidadivuTransport/TransportError.h"

// The video pipeline of the session: start, the encode gate, the serial
// encode step, sending, failures and restarts.

namespace DidadivuHost {

namespace Events = DidadivuDiagnostics::HostEvents;
using DidadivuCapture::ScreenCaptureEngineError;
using DidadivuProtocol::DatagramFlags;

namespace {

std::string codecText(DidadivuMedia::VideoCodec codec) {
    return codec == DidadivuMedia::VideoCodec::hevc ? "hevc" : "h264";
}

std::string describe(const std::exception& error) {
    std::string text = error.what();
    return text.empty() ? std::string("unknown error") : text;
}

}  // namespace

// Rethrows the error to recover its type, so the pointer must hold an exception. The handlers go
// from specific to general, and a capture error of a kind without its own case falls out of the
// switch to its own description.
std::string CLIStreamingSession::videoStreamStartErrorMessage(const std::exception_ptr& error) {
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

// Runs slow set-up outside mutex_, then uses the ticket to find out whether the request is still
// wanted. The ticket holds the connection generation and the stop epoch from the time of the
// request; if either has moved on, the prepared encoder and capture are discarded.
void CLIStreamingSession::startVideoStreaming(const Support::Uuid& sessionID, JobTicket ticket) {
    if (isStreaming()) {
        print(Events::videoStreamAlreadyRunning(sessionID.string()));
        return;
    }
    const DidadivuMedia::VideoEncoderConfig config = effectiveVideoConfig();

    std::shared_ptr<DidadivuMedia::H264Encoder> encoder;
    try {
        encoder = media_.makeVideoEncoder(config);
    } catch (...) {
        handleStartFailure(std::current_exception(), sessionID);
        return;
    }

    DidadivuCapture::ScreenCaptureDisplaySelection selection = DidadivuCapture::ScreenCaptureDisplaySelection::main();
    {
        std::lock_guard lock(mutex_);
        selection = display_.selection;
    }
    std::optional<std::uint32_t> selectedID;
    if (selection.kind() == DidadivuCapture::ScreenCaptureDisplaySelection::Kind::single) {
        selectedID = selection.displayID();
    }
    // Sizes and rate are raised to at least 1, so a configured width of 0 reaches the capture as
    // 1.
    DidadivuCapture::ScreenCaptureEngineConfiguration captureConfiguration(
        std::max(config.width, 1), std::max(config.height, 1), std::max(config.framesPerSecond, 1), captureQueueDepth,
        selection);
    captureConfiguration.selectedDisplayID = selectedID;

    std::shared_ptr<ScreenCapturing> capture;
    try {
        capture = media_.makeScreenCapture(captureConfiguration);
    } catch (...) {
        // The encoder has not been stored in encoder_ yet, so it has to be finished here.
        finishEncoder(std::move(encoder));
        handleStartFailure(std::current_exception(), sessionID);
        return;
    }

    std::uint64_t streamGeneration = 0;
    bool stale = false;
    {
        std::lock_guard lock(mutex_);
        // running_ is tested again because the check at the top was made before this lock was
        // taken.
        if (ticket.generation != connectionGeneration_ || ticket.stopEpoch != stopEpoch_ || running_) {
            stale = true;
        } else {
            encoder_ = encoder;
            captureEngine_ = capture;
            running_ = true;
            // The first frame of a run must be a keyframe, since a decoder cannot begin with a
            // picture that refers to earlier ones.
            forceNextKeyframe_ = true;
            activeSessionID_ = sessionID;
            streamGeneration = ++streamGeneration_;
            lastKeyframeSentAt_.reset();
            lastFrameArrivedAt_.reset();
            // An interval of 0 becomes one second; without the lower bound the keyframe watch
            // could ask for a keyframe on every round.
            keyframeInterval_ = std::chrono::seconds(std::max<std::int64_t>(config.keyframeIntervalSeconds, 1));
        }
    }
    if (stale) {
        // A stop came in while this start was being prepared.
        finishEncoder(std::move(encoder));
        return;
    }

    // Set before start() so that the first frame already finds its receiver. The generation is
    // captured by value, so a late frame still carries the number of its own run after a newer one
    // has begun.
    capture->setOnFrame([this, sessionID, streamGeneration](const DidadivuCapture::CapturedScreenFrame& frame) {
        encodeAndSend(frame, sessionID, streamGeneration);
    });
    try {
        capture->start();
        print(Events::videoStreamStarted(sessionID.string(), std::to_string(config.width),
                                         std::to_string(config.height), std::to_string(config.framesPerSecond),
                                         codecText(config.codec)));
        // A capture that reports only changes delivers nothing while the screen is still, so a
        // timer has to bring about the regular keyframes.
        if (capture->deliversOnlyChanges()) {
            encodeQueue_->after(keyframeWatchPeriod, [this, streamGeneration] { watchKeyframes(streamGeneration); });
        }
    } catch (...) {
        // Detaching the callback comes first, so that a capture that failed part way hands over no
        // more frames while the stream is taken down.
        capture->setOnFrame(nullptr);
        handleStartFailure(std::current_exception(), sessionID);
        return;
    }

    bool audio = false;
    {
        std::lock_guard lock(mutex_);
        // The run may have been stopped or replaced since it was published, so audio follows only
        // if this generation is still the current one.
        audio = audioRequested_ && running_ && streamGeneration == streamGeneration_;
    }
    if (audio) startAudioStreaming(sessionID);
}

void CLIStreamingSession::handleStartFailure(const std::exception_ptr& error, const Support::Uuid& sessionID) {
    const std::string message = videoStreamStartErrorMessage(error);
    bool permission = false;
    try {
        std::rethrow_exception(error);
    } catch (const ScreenCaptureEngineError& captureError) {
        permission = captureError.kind() == ScreenCaptureEngineError::Kind::screenRecordingPermissionDenied;
    } catch (...) {
    }
    print(Events::videoStreamStartFailed(sessionID.string(), message,
                                         permission ? "SCREEN_RECORDING_PERMISSION_DENIED" : ""));
    // Telling the client is a best effort: an exception from the send is swallowed so that
    // stopStreaming below is still reached.
    try {
        DidadivuProtocol::ControlMessageFields fields;
        fields.type = DidadivuProtocol::ControlMessageType::error;
        fields.sessionID = sessionID;
        if (permission) fields.code = DidadivuProtocol::ErrorCode::screenRecordingPermissionDenied;
        fields.message = message;
        fields.fatal = true;
        server_.sendControl(DidadivuProtocol::ControlMessage(std::move(fields)));
    } catch (...) {
    }
    // On the control queue: control jobs asked for after this start still run.
    stopStreaming(false, false);
}

// ---- the encode gate, on the capture run's frame queue ----

void CLIStreamingSession::encodeAndSend(const DidadivuCapture::CapturedScreenFrame& frame,
                                        const Support::Uuid& sessionID, std::uint64_t streamGeneration) {
    // Stays at -1 unless a frame is dropped. The counts are copied under the lock and printed
    // after it is released.
    std::int64_t pending = -1;
    std::int64_t dropped = 0;
    bool schedule = false;
    {
        std::lock_guard lock(mutex_);
        // watchKeyframes judges from this time whether the screen is still, so it is set even for
        // a frame that only replaces another.
        lastFrameArrivedAt_ = clock_->now();
        // Frames of an earlier run would only be thrown away by the encoder.
        for (auto it = waitingFrames_.begin(); it != waitingFrames_.end();) {
            if (it->streamGeneration != streamGeneration_) {
                // An erased frame never reaches encodeStep, which normally gives its slot back, so
                // the count is lowered here.
                it = waitingFrames_.erase(it);
                --pendingEncodes_;
            } else {
                ++it;
            }
        }
        // pendingEncodes_ counts the waiting frames and the one being encoded. With a limit of 2,
        // one in the encoder and one waiting fill it, and a third replaces the waiting one. When
        // nothing waits, the frame is added even at the limit, which also guarantees that back()
        // below has an element.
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
            // The new frame took over an occupied slot, so pendingEncodes_ itself is unchanged.
            pending = pendingEncodes_;
            dropped = droppedFrameCount_;
        }
        // At most one drain job exists at a time. The flag is set under the same lock as the push
        // and cleared only when the list is found empty, so no frame is left waiting without a job
        // to fetch it.
        if (!encodeDrainScheduled_) {
            encodeDrainScheduled_ = true;
            schedule = true;
        }
    }
    if (schedule) encodeQueue_->async([this] { drainEncodes(); });
    if (pending >= 0) print(Events::frameDropped(std::to_string(pending), std::to_string(dropped)));
}

// ---- the encode step, on the encode queue ----

void CLIStreamingSession::drainEncodes() {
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
            // Although off the list, the frame still counts as pending until encodeStep returns.
            next = std::move(waitingFrames_.front());
            waitingFrames_.pop_front();
        }
        encodeStep(next.frame, next.sessionID, next.streamGeneration);
    }
    // encodeDrainScheduled_ stays true across this hand-over, which keeps encodeAndSend from
    // queuing a second job. If the list is already empty, the new job just clears the flag.
    encodeQueue_->async([this] { drainEncodes(); });
}

void CLIStreamingSession::encodeStep(const DidadivuCapture::CapturedScreenFrame& frame, const Support::Uuid& sessionID,
                                     std::uint64_t streamGeneration) {
    // Gives the slot back on every way out, including early returns and exceptions. It is declared
    // before the scoped locks and so destroyed after them; otherwise locking mutex_ in the
    // destructor would deadlock. Sending happens within its lifetime, so a slow send also holds
    // the slot.
    struct PendingRelease {
        CLIStreamingSession& session;
        ~PendingRelease() {
            std::lock_guard lock(session.mutex_);
            --session.pendingEncodes_;
        }
    } release{*this};

    std::shared_ptr<DidadivuMedia::H264Encoder> encoder;
    bool force = false;
    {
        std::lock_guard lock(mutex_);
        if (!running_ || streamGeneration != streamGeneration_) return;
        // The shared copy keeps the encoder alive if a stop takes it out of the session during the
        // encode.
        encoder = encoder_;
        force = forceNextKeyframe_;
        // Cleared under the lock that read it, so a request made while this frame is being encoded
        // stays set for the next one.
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
        // The run may have ended during the encode; its output must not go out as part of a newer
        // stream.
        if (!running_ || streamGeneration != streamGeneration_) return;
    }
    sendEncodedFrame(std::move(unit), sessionID);
}

// ---- the keyframe watch of a change-driven capture, on the encode queue ----

void CLIStreamingSession::watchKeyframes(std::uint64_t streamGeneration) {
    std::shared_ptr<ScreenCapturing> capture;
    {
        std::lock_guard lock(mutex_);
        // Returning without a new timer ends the watch of this run; the next start sets up its
        // own.
        if (!running_ || streamGeneration != streamGeneration_) return;
        const auto now = clock_->now();
        const bool still = pendingEncodes_ == 0 && (!lastFrameArrivedAt_ || now - *lastFrameArrivedAt_ >= stillScreenDelay);
        // With an interval of 2 s and the last keyframe sent 2.5 s ago, a still screen gets a new
        // request. Before the first keyframe there is no time to compare, and the flag set at the
        // start serves instead.
        if (still && lastKeyframeSentAt_ && now - *lastKeyframeSentAt_ >= keyframeInterval_) forceNextKeyframe_ = true;
        if (still && forceNextKeyframe_) capture = captureEngine_;
    }
    // Called without the lock, because a frame delivered from inside refresh() would need mutex_
    // in encodeAndSend.
    if (capture) capture->refresh();
    encodeQueue_->after(keyframeWatchPeriod, [this, streamGeneration] { watchKeyframes(streamGeneration); });
}

void CLIStreamingSession::sendEncodedFrame(DidadivuMedia::EncodedAccessUnit unit, const Support::Uuid& sessionID) {
    DatagramFlags flags = DatagramFlags::frameStart | DatagramFlags::frameEnd;
    if (unit.isIDR) flags |= DatagramFlags::keyframe;
    if (unit.includesConfiguration) flags |= DatagramFlags::config;
    // Read before the data is moved into the frame, as the statistics below still need the size.
    const std::size_t payloadBytes = unit.data.size();

    DidadivuProtocol::VideoStreamFrame videoFrame;
    videoFrame.sessionID = sessionID;
    videoFrame.frameID = unit.frameID;
    videoFrame.timestampUs = unit.timestampUs;
    videoFrame.flags = flags;
    videoFrame.payload = std::move(unit.data);
    try {
        server_.sendVideoFrame(videoFrame);
    } catch (const DidadivuTransport::TransportError& error) {
        if (error.kind() == DidadivuTransport::TransportError::Kind::congested) {
            // The frame never left: the client's picture has a gap until the
            // next keyframe, so ask for one now.
            {
                std::lock_guard lock(mutex_);
                ++droppedFrameCount_;
            }
            noteFrameFailure(sessionID, describe(error), true);
        } else {
            noteFrameFailure(sessionID, describe(error), false);
        }
        return;
    } catch (const std::exception& error) {
        noteFrameFailure(sessionID, describe(error), false);
        return;
    }

    // Reached only after a successful send, so a keyframe that failed to go out does not postpone
    // the next one.
    if (unit.isIDR) {
        std::lock_guard lock(mutex_);
        lastKeyframeSentAt_ = clock_->now();
    }
    std::int64_t count = 0;
    {
        std::lock_guard lock(statsMutex_);
        count = ++sentDatagramCount_;
        videoBytesInWindow_ += static_cast<std::int64_t>(payloadBytes + DidadivuProtocol::VideoStreamFrame::headerSize);
        ++videoFramesInWindow_;
    }
    if (verbose()) {
        print(Events::videoFrameSent(std::to_string(count), sessionID.string(), std::to_string(unit.frameID),
                                     std::to_string(payloadBytes), std::to_string(flags.rawValue())));
    }
}

// A forced request takes effect at once and leaves the timer alone. Other failures ask for at most
// one keyframe per lossKeyframeInterval, because keyframes are large and a run of errors would
// otherwise turn frame after frame into one.
void CLIStreamingSession::noteFrameFailure(const Support::Uuid& sessionID, const std::string& message,
                                           bool forceKeyframe) {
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

// ---- stopping and restarting, on the control queue ----

void CLIStreamingSession::stopAndWaitForCapture(bool includeClipboard) {
    if (includeClipboard) stopClipboardPush();
    stopAudioStreaming();
    TakenStream taken;
    {
        std::lock_guard lock(mutex_);
        // The stream is detached under the lock but stopped outside it, since a frame callback
        // still running needs mutex_ to finish.
        taken = takeStreamLocked();
    }
    if (taken.capture) {
        taken.capture->setOnFrame(nullptr);
        taken.capture->stop();
    }
    finishEncoder(std::move(taken.encoder));
}

// The ticket is taken when the restart is asked for and checked again inside the start, so a stop
// requested in between cancels it. Stopping has to come first because startVideoStreaming returns
// early while a stream runs.
void CLIStreamingSession::restartVideoStreaming(const Support::Uuid& sessionID) {
    const JobTicket ticket = currentTicket();
    enqueueControlJob(ticket, [this, sessionID, ticket] {
        stopAndWaitForCapture(false);
        startVideoStreaming(sessionID, ticket);
    });
}

}  // namespace DidadivuHost
