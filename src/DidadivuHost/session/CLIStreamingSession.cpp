#include "DidadivuHost/session/CLIStreamingSession.h"

#include <algorithm>
#include <future>
#include <thread>
#include <utility>

#include "DidadivuDiagnostics/HostEvents.h"
#include "DidadivuSecurity/CertificateManager.h"
#include "DidadivuTransport/ClipboardTextLimits.h"

// Construction, the control dispatcher, HELLO, START_VIDEO, STOP_VIDEO,
// REQUEST_KEYFRAME, DISCONNECT and the connection bookkeeping.

namespace DidadivuHost::Session {

namespace Events = DidadivuDiagnostics::HostEvents;
using DidadivuProtocol::ControlMessage;
using DidadivuProtocol::ControlMessageType;

namespace {

std::string sessionIDText(const std::optional<Support::Uuid>& id) { return id ? id->string() : std::string(); }

// The shutdown reason written when a newer connection replaces the client.
constexpr const char* replacedShutdownReason = "replaced";

}  // namespace

CLIStreamingSession::CLIStreamingSession(Dependencies dependencies)
    : server_(dependencies.server),
      verboseState_(dependencies.verboseState),
      lineSummary_(std::make_unique<DidadivuDiagnostics::ConnectionLineSummary>(dependencies.printer,
                                                                                dependencies.clock)),
      printer_(lineSummary_->printer()),
      certificateManager_(std::move(dependencies.certificateManager)),
      requirePairingApproval_(dependencies.requirePairingApproval),
      expectedPin_(std::move(dependencies.expectedPin)),
      trustStoreURL_(std::move(dependencies.trustStoreURL)),
      virtualDisplayIDsProvider_(dependencies.virtualDisplayIDsProvider
                                     ? std::move(dependencies.virtualDisplayIDsProvider)
                                     : [] { return std::vector<std::uint32_t>{}; }),
      displaySource_(std::move(dependencies.displaySource)),
      media_(std::move(dependencies.media)),
      clock_(dependencies.clock ? std::move(dependencies.clock) : Support::SystemClock::shared()),
      controlQueue_(std::make_unique<Support::SerialQueue>(controlQueueLabel, clock_)) {
    if (dependencies.clipboard) {
        clipboardQueue_ = std::make_shared<Support::SerialQueue>(clipboardQueueLabel, clock_);
        clipboardSync_ = DidadivuTransport::ClipboardPushSync::create(
            dependencies.clipboard, clipboardQueue_,
            std::chrono::duration<double>(clipboardPollInterval),
            [this](const ControlMessage& message, DidadivuTransport::ClipboardPushReason reason) {
                sendClipboardValue(message, reason);
            },
            clock_);
        auto& printer = printer_;
        clipboardSync_->onTruncation = [&printer](std::int64_t originalByteCount) {
            printer.print(Events::clipboardTruncated(std::nullopt, std::to_string(originalByteCount),
                                                     std::to_string(DidadivuTransport::ClipboardTextLimits::maxTextBytes)));
        };
    }
    setUpVideo();
    setUpFeatures(dependencies);
    setUpLifecycle(dependencies);
}

CLIStreamingSession::~CLIStreamingSession() {
    if (lifecycleQueue_) lifecycleQueue_->stop();
    if (clipboardSync_) clipboardSync_->stop();
    if (clipboardQueue_) clipboardQueue_->stop();
    controlQueue_->stop();
    video_->shutDown();
}

// ---- tickets ----

CLIStreamingSession::JobTicket CLIStreamingSession::currentTicket() const {
    std::lock_guard lock(mutex_);
    return {connectionGeneration_, stopEpoch_};
}

bool CLIStreamingSession::isCurrent(const JobTicket& ticket) const {
    std::lock_guard lock(mutex_);
    return ticket.generation == connectionGeneration_ && ticket.stopEpoch == stopEpoch_;
}

void CLIStreamingSession::enqueueControlJob(JobTicket ticket, std::function<void()> job) {
    controlQueue_->async([this, ticket, job = std::move(job)] {
        if (isCurrent(ticket)) job();
    });
}

void CLIStreamingSession::waitUntilIdle() {
    if (lifecycleQueue_) lifecycleQueue_->sync([] {});
    controlQueue_->sync([] {});
    video_->waitForEncodes();
    controlQueue_->sync([] {});
}

// ---- dispatch ----

bool CLIStreamingSession::admittedUnderGate() const {
    if (!requirePairingApproval_ && !expectedPin_) return true;
    return connectionAdmitted();
}

bool CLIStreamingSession::passesAdmissionGate(ControlMessageType type) const {
    if (admittedUnderGate()) return true;
    switch (type) {
    case ControlMessageType::hello:
    case ControlMessageType::pairingRequest:
    case ControlMessageType::ping:
    case ControlMessageType::disconnect:
        return true;
    default:
        return false;
    }
}

void CLIStreamingSession::handle(const ControlMessage& message) {
    handleOfConnection(message, connectionGeneration());
}

void CLIStreamingSession::handle(const ControlMessage& message, std::uint64_t generation) {
    adoptConnection(generation);
    // A message still queued from a replaced connection belongs to a session
    // that has ended.
    if (generation != connectionGeneration()) return;
    handleOfConnection(message, generation);
}

void CLIStreamingSession::handleOfConnection(const ControlMessage& message, std::uint64_t generation) {
    {
        std::lock_guard lock(statsMutex_);
        ++controlMessagesHandled_;
    }
    if (!passesAdmissionGate(message.type())) return;
    try {
        dispatch(message, generation);
    } catch (const std::exception&) {
        // Handlers report their own failures; nothing may end the poll loop.
    }
}

void CLIStreamingSession::dispatch(const ControlMessage& message, std::uint64_t generation) {
    using T = ControlMessageType;
    switch (message.type()) {
    case T::hello: handleHello(message); break;
    case T::pairingRequest: handlePairingRequest(message, generation); break;
    case T::videoConfig: applyClientVideoConfig(message); break;
    case T::startVideo: handleStartVideo(message); break;
    case T::stopVideo: stop(false); break;
    case T::requestKeyframe: handleRequestKeyframe(message); break;
    case T::telemetryReport: handleTelemetryReport(message); break;
    case T::ping: handlePing(message); break;
    case T::clipboardGet: handleClipboardGet(message); break;
    case T::clipboardSet: handleClipboardSet(message); break;
    case T::monitorSelect: handleMonitorSelect(message); break;
    case T::hostWake: handleHostWake(message); break;
    case T::disconnect: handleDisconnect(message); break;
    case T::fileListRequest: handleFileListRequest(message); break;
    case T::fileDownloadRequest: handleFileDownloadRequest(message); break;
    case T::fileUploadRequest: handleFileUploadRequest(message); break;
    case T::fileOperationRequest: handleFileOperationRequest(message); break;
    // Messages only the host sends, and input events, which the transport
    // has already injected while receiving.
    case T::pairingResponse:
    case T::pairingReject:
    case T::audioConfig:
    case T::pong:
    case T::inputEvent:
    case T::textFocusChanged:
    case T::clipboardValue:
    case T::clipboardError:
    case T::monitorList:
    case T::monitorSelected:
    case T::monitorError:
    case T::error:
    case T::fileListResponse:
    case T::fileListError:
    case T::fileDownloadBegin:
    case T::fileUploadBegin:
    case T::fileTransferComplete:
    case T::fileTransferError:
    case T::fileOperationResult:
        break;
    }
}

// ---- HELLO ----

void CLIStreamingSession::handleHello(const ControlMessage& message) {
    // The reset belongs to this HELLO: control jobs asked for before it are
    // void, jobs asked for after it (a START_VIDEO) run after the reset.
    JobTicket ticket;
    {
        std::lock_guard lock(mutex_);
        ++stopEpoch_;
        ticket = {connectionGeneration_, stopEpoch_};
    }
    // The display choice is reset here, in message order: a MONITOR_SELECT
    // that follows chooses at once, and the job below must not undo it.
    resetDisplayChoice();
    const std::optional<Support::Uuid> sessionID = message.sessionID();
    enqueueControlJob(ticket, [this, sessionID] {
        stopAndWaitForCapture(true);
        sendVideoConfig(sessionID);
        sendAudioConfig(sessionID);
        if (admittedUnderGate()) startClipboardPush(true);
        sendMonitorList();
    });
}

void CLIStreamingSession::resetDisplayChoice() { monitors_->reset(); }

// ---- START_VIDEO ----

void CLIStreamingSession::handleStartVideo(const ControlMessage& message) {
    const Support::Uuid sessionID = message.sessionID().value_or(Support::Uuid::random());
    applyClientVideoConfig(message);
    const JobTicket ticket = currentTicket();
    enqueueControlJob(ticket, [this, sessionID, ticket] {
        sendVideoConfig(sessionID);
        sendAudioConfig(sessionID);
        startClipboardPush(true);
        sendMonitorList();
        startVideoStreaming(sessionID, ticket);
    });
}

// ---- REQUEST_KEYFRAME ----

void CLIStreamingSession::handleRequestKeyframe(const ControlMessage& message) {
    video_->requestKeyframe();
    print(Events::keyframeRequested(sessionIDText(message.sessionID())));
}

// ---- DISCONNECT ----

void CLIStreamingSession::handleDisconnect(const ControlMessage& message) {
    const std::string sessionID = sessionIDText(message.sessionID());
    const std::string reason = message.reason().value_or(std::string());
    print(Events::sessionClientDisconnected(sessionID, reason));
    print(Events::clientDisconnectedByClient(sessionID, reason));
    handleClientInitiatedDisconnect(message.lockScreen(), message.sleepDisplay());
}

void CLIStreamingSession::handleClientInitiatedDisconnect(std::optional<bool> lockScreen,
                                                          std::optional<bool> sleepDisplay) {
    endClientSession(lockScreen, sleepDisplay, false);
}

void CLIStreamingSession::endClientSession(std::optional<bool> lockScreen, std::optional<bool> sleepDisplay,
                                           bool replaced) {
    const bool first = powerActions_->markDepartureHandled();
    releaseClientState(replaced);
    stop(true);
    if (!first) return;
    // Only a client that was let in may lock the screen or sleep the displays.
    if (!admittedUnderGate()) return;
    powerActions_->carryOutDeparture({lockScreen, sleepDisplay});
}

// ---- stop ----

void CLIStreamingSession::stop(bool includeClipboard) { stopStreaming(includeClipboard, true); }

void CLIStreamingSession::stopStreaming(bool includeClipboard, bool voidQueuedJobs) {
    if (includeClipboard) stopClipboardPush();
    stopAudioStreaming();
    // The epoch is raised before the stream is taken out: a start in
    // progress then either sees the new epoch or is taken out by this stop
    // (VideoStreamer::start).
    if (voidQueuedJobs) {
        std::lock_guard lock(mutex_);
        ++stopEpoch_;
    }
    video_->stop();
}

// ---- connection bookkeeping ----

void CLIStreamingSession::noteClientConnected() { beginConnection(connectionGeneration() + 1); }

bool CLIStreamingSession::adoptConnection(std::uint64_t generation) {
    if (!beginConnection(generation)) return false;
    wakeDisplayForSessionStart();
    return true;
}

bool CLIStreamingSession::beginConnection(std::uint64_t generation) {
    std::lock_guard adoption(adoptionMutex_);
    {
        std::lock_guard lock(mutex_);
        if (generation <= connectionGeneration_) return false;
    }
    // A request of the replaced client that waits for the user ends now, so
    // the poll queue is free for this connection's first messages.
    pairing_->connectionReplaced(generation);
    if (sessionActive()) endReplacedSession();
    // What the replaced client had left out is summed up before the new one is announced.
    lineSummary_->beginConnection(generation);
    if (announceConnection_) announceConnection_(generation);
    // Takes the display-sleep hold and clears the departure mark just before
    // the generation moves on: a departure of the old client seen in
    // between is one it could have had after the move as well.
    powerActions_->beginConnection();
    {
        std::lock_guard lock(mutex_);
        connectionGeneration_ = generation;
        connectionAdmitted_ = false;
    }
    videoConfig_->forgetPrivacyPreference();
    // Uploads of the replaced connection end with it.
    files_->expireIdleUploads();
    {
        std::lock_guard lock(statsMutex_);
        sessionActive_ = true;
        controlMessagesHandled_ = 0;
        inputLatencyStats_.reset();
        resourceMonitor_ = HostResourceMonitor{};
        clientTelemetry_.reset();
    }
    // Only now, with nothing of the previous session left on its way out,
    // does the new connection receive anything.
    if (serveConnection_) serveConnection_(generation);
    return true;
}

void CLIStreamingSession::endReplacedSession() {
    bool closedByPeer = false;
    {
        std::lock_guard lock(mutex_);
        closedByPeer = peerClosedGeneration_ == connectionGeneration_;
    }
    // The display stays held awake across the change of client. (The hold
    // is taken apart from the check above: nothing decides on both.)
    const std::uint32_t hold = powerActions_->takeDisplayAssertion();
    // The statistics line and the wake pulses go on for the next client.
    if (closedByPeer) {
        // The client had closed (its end is written already) and came back
        // within the delay: a reconnect, which neither locks nor sleeps.
        releaseClientState(true);
        stop(true);
    } else {
        print(Events::quicShutdown(replacedShutdownReason));
        // As for any client that goes away: input released, uploads aborted,
        // streaming and the clipboard push stopped, and the screen locked and
        // the displays slept once when the client had been let in.
        endClientSession(std::nullopt, std::nullopt, true);
    }
    powerActions_->restoreDisplayAssertion(hold);
    resetDisplayChoice();
    // Frames, audio packets and clipboard texts of the old session that are
    // being made now are dropped before the next connection is served; the
    // audio routing is back when this returns.
    video_->waitForEncodes();
    if (clipboardQueue_) clipboardQueue_->sync([] {});
    if (audio_) audio_->waitUntilIdle();
}

void CLIStreamingSession::noteClientDisconnected() { releaseClientState(false); }

void CLIStreamingSession::releaseClientState(bool keepSessionActive) {
    server_.resetInputState();
    powerActions_->releaseDisplayAssertion();
    files_->abortUploads();
    if (keepSessionActive) return;
    std::lock_guard lock(statsMutex_);
    sessionActive_ = false;
}

bool CLIStreamingSession::stopForExit(std::chrono::milliseconds timeout) {
    stop(true);
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    std::thread([this, done] {
        waitUntilIdle();
        done->set_value();
    }).detach();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const bool videoStopped = finished.wait_until(deadline) == std::future_status::ready;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const bool audioStopped = audio_->stopAndWait(std::max(left, std::chrono::milliseconds(0)));
    return videoStopped && audioStopped;
}

std::uint64_t CLIStreamingSession::connectionGeneration() const {
    std::lock_guard lock(mutex_);
    return connectionGeneration_;
}

bool CLIStreamingSession::connectionAdmitted() const {
    std::lock_guard lock(mutex_);
    return connectionAdmitted_;
}

bool CLIStreamingSession::holdsConnection(std::uint64_t generation) const {
    if (pairing_->isAskingUser(generation)) return true;
    const bool gate = requirePairingApproval_ || expectedPin_.has_value();
    std::lock_guard lock(mutex_);
    return generation == connectionGeneration_ && (connectionAdmitted_ || !gate);
}

bool CLIStreamingSession::shouldInjectInput() const { return admittedUnderGate(); }

bool CLIStreamingSession::shouldInjectInput(std::uint64_t generation) {
    adoptConnection(generation);
    if (generation != connectionGeneration()) return false;
    return admittedUnderGate();
}

void CLIStreamingSession::recordInputLatency(const DidadivuTransport::InputLatencySample& sample) {
    std::lock_guard lock(statsMutex_);
    inputLatencyStats_.record(sample);
}

// ---- clipboard push ----

void CLIStreamingSession::startClipboardPush(bool pushInitialValue) {
    if (clipboardSync_) clipboardSync_->start(pushInitialValue);
}

void CLIStreamingSession::stopClipboardPush() {
    if (clipboardSync_) clipboardSync_->stop();
}

void CLIStreamingSession::sendClipboardValue(const ControlMessage& message,
                                             DidadivuTransport::ClipboardPushReason reason) {
    const std::string requestID = sessionIDText(message.requestID());
    try {
        server_.sendControl(message);
    } catch (const std::exception& error) {
        print(Events::clipboardValueSendFailed(requestID, error.what()));
        return;
    }
    print(Events::clipboardValueSent(requestID, std::to_string(message.clipboardByteCount().value_or(0)),
                                     DidadivuTransport::rawValue(reason)));
}

// ---- counters ----

std::int64_t CLIStreamingSession::sentDatagramCount() const {
    std::lock_guard lock(statsMutex_);
    return sentDatagramCount_;
}

std::int64_t CLIStreamingSession::droppedFrameCount() const { return video_->droppedFrameCount(); }

std::int64_t CLIStreamingSession::controlMessagesHandled() const {
    std::lock_guard lock(statsMutex_);
    return controlMessagesHandled_;
}

bool CLIStreamingSession::isStreaming() const { return video_->isStreaming(); }

}  // namespace DidadivuHost::Session
