/*
 * Ties three objects together through callbacks that capture the session, so that none of them
 * holds a pointer to another. setUpVideo() has to run first, because the forwarding methods use
 * the three pointers unchecked. A change that needs a new capture run comes back from the
 * configuration or the monitor choice as restartVideoStreaming(), which queues a job that stops
 * the run and starts it again under one ticket.
 */
#include "DidadivuHost/session/CLIStreamingSession.h"

// The video side of the session: builds the video configuration, the display
// choice and the video streamer, connects them to each other and to the
// session, and forwards the session's video operations to them. The start
// and the waiting stop of a capture run happen inside the session's
// ticketed control jobs.

namespace DidadivuHost::Session {

// The objects refer to each other in a circle, so some hooks name members that are still null when
// they are stored. This works because a hook looks up the member when it is called; hooks that use
// monitors_ or video_ must not be called before those exist.
void CLIStreamingSession::setUpVideo() {
    videoConfig_ = std::make_unique<Media::VideoConfiguration>(Media::VideoConfiguration::Dependencies{
        .client = server_,
        .verboseState = verboseState_,
        .printer = printer_,
        .displaySource = displaySource_,
        .encodableCodec = media_.encodableCodec,
        .hooks =
            {
                .qualityLevel =
                    [this] {
                        // Locked because the statistics and the quality level share statsMutex_;
                        // the copy is returned and the lock released before the caller uses it.
                        std::lock_guard lock(statsMutex_);
                        return qualityLevel_;
                    },
                .resetQuality =
                    [this] {
                        // Monitor and level change under one lock, so that no reader holding it
                        // finds a fresh monitor beside an old level.
                        std::lock_guard lock(statsMutex_);
                        qualityMonitor_.reset();
                        qualityLevel_ = DidadivuMedia::AdaptiveQualityLevel::high;
                    },
                .displaySelection = [this] { return monitors_->selection(); },
                .runningSessionID = [this] { return video_->runningSessionID(); },
                .startAudio = [this](const Support::Uuid& sessionID) { startAudioStreaming(sessionID); },
                .stopAudio = [this] { stopAudioStreaming(); },
                .sessionActive = [this] { return sessionActive(); },
                .restartVideoStreaming = [this](const Support::Uuid& sessionID) { restartVideoStreaming(sessionID); },
            },
    });
    // Reads the requested configuration through a hook and reports back the same way, by asking
    // for a restart or for the configuration to be sent.
    monitors_ = std::make_unique<Media::MonitorSelection>(Media::MonitorSelection::Dependencies{
        .client = server_,
        .printer = printer_,
        .displaySource = displaySource_,
        .virtualDisplayIDs = virtualDisplayIDsProvider_,
        .hooks =
            {
                .requestedVideoConfig = [this] { return videoConfig_->requested(); },
                .runningSessionID = [this] { return video_->runningSessionID(); },
                .restartVideoStreaming = [this](const Support::Uuid& sessionID) { restartVideoStreaming(sessionID); },
                .sendVideoConfig =
                    [this](std::optional<Support::Uuid> sessionID) { videoConfig_->sendVideoConfig(sessionID); },
            },
    });
    // Built last, and controlQueue_ must already be set because it is dereferenced here.
    // Configuration and display choice come as hooks, not values, so a later call sees later
    // changes.
    video_ = std::make_unique<Media::VideoStreamer>(Media::VideoStreamer::Dependencies{
        .client = server_,
        .verboseState = verboseState_,
        .printer = printer_,
        .media = media_,
        .clock = clock_,
        .controlQueue = *controlQueue_,
        .hooks =
            {
                .effectiveVideoConfig = [this] { return videoConfig_->effective(); },
                .displaySelection = [this] { return monitors_->selection(); },
                .audioRequested = [this] { return videoConfig_->audioRequested(); },
                .startAudio = [this](const Support::Uuid& sessionID) { startAudioStreaming(sessionID); },
                .stopAudio = [this] { stopAudioStreaming(); },
                .countSentFrame =
                    [this](std::int64_t wireBytes) {
                        // emitStats() reads and clears the two window totals under this same lock.
                        // The datagram total is not cleared there; the value returned already
                        // includes this frame, so the first one gives 1.
                        std::lock_guard lock(statsMutex_);
                        videoBytesInWindow_ += wireBytes;
                        ++videoFramesInWindow_;
                        return ++sentDatagramCount_;
                    },
            },
    });
}

// ---- the video stream, inside the control jobs ----

void CLIStreamingSession::startVideoStreaming(const Support::Uuid& sessionID, JobTicket ticket) {
    // The ticket is copied into the check, which lets the streamer ask again at any later point
    // whether this job is still the current one.
    video_->start(sessionID, [this, ticket] { return isCurrent(ticket); });
}

// Audio is stopped before the wait for the capture, not after it. A restart passes false, which
// leaves the clipboard push running.
void CLIStreamingSession::stopAndWaitForCapture(bool includeClipboard) {
    if (includeClipboard) stopClipboardPush();
    stopAudioStreaming();
    video_->stopAndWait();
}

// The ticket is taken at the time of the request, so the job and the start inside it are judged by
// the state that asked for them. The session ID is captured by value because the caller's
// reference may be gone when the job runs. Stopping comes first, so the old run is waited for
// before the new one begins.
void CLIStreamingSession::restartVideoStreaming(const Support::Uuid& sessionID) {
    const JobTicket ticket = currentTicket();
    enqueueControlJob(ticket, [this, sessionID, ticket] {
        stopAndWaitForCapture(false);
        startVideoStreaming(sessionID, ticket);
    });
}

// Needs none of the three objects, so it also works before setUpVideo().
std::string CLIStreamingSession::videoStreamStartErrorMessage(const std::exception_ptr& error) {
    return Media::VideoStreamer::startErrorMessage(error);
}

// ---- video configuration ----

DidadivuMedia::VideoEncoderConfig CLIStreamingSession::effectiveVideoConfig() const { return videoConfig_->effective(); }

// Answered by the configuration object, which was handed media_.encodableCodec in setUpVideo().
DidadivuMedia::VideoCodec CLIStreamingSession::encodableCodec(const DidadivuMedia::VideoEncoderConfig& config) const {
    return videoConfig_->encodableCodec(config);
}

void CLIStreamingSession::sendVideoConfig(std::optional<Support::Uuid> sessionID) {
    videoConfig_->sendVideoConfig(sessionID);
}

void CLIStreamingSession::applyClientVideoConfig(const DidadivuProtocol::ControlMessage& message) {
    videoConfig_->applyClientVideoConfig(message);
}

// The configuration object can act on the session from here through its startAudio and stopAudio
// hooks.
void CLIStreamingSession::applyAudioPreference(bool enabled) { videoConfig_->applyAudioPreference(enabled); }

void CLIStreamingSession::applyPrivacyPreference(bool enabled) { videoConfig_->applyPrivacyPreference(enabled); }

void CLIStreamingSession::sendAudioConfig(std::optional<Support::Uuid> sessionID) {
    videoConfig_->sendAudioConfig(sessionID);
}

// ---- monitors ----

std::vector<std::uint32_t> CLIStreamingSession::activeDisplayIDs() const { return monitors_->activeDisplayIDs(); }

void CLIStreamingSession::sendMonitorList() { monitors_->sendMonitorList(); }

// A restart that results from the selection goes through the control queue, not straight to the
// streamer.
void CLIStreamingSession::handleMonitorSelect(const DidadivuProtocol::ControlMessage& message) {
    monitors_->handleMonitorSelect(message);
}

void CLIStreamingSession::handleVirtualDisplaysChanged(const std::vector<std::uint32_t>& ids) {
    monitors_->handleVirtualDisplaysChanged(ids);
}

void CLIStreamingSession::reportPrivacyUnavailable(std::int64_t requested, const std::string& message) {
    monitors_->reportPrivacyUnavailable(requested, message);
}

}  // namespace DidadivuHost::Session
