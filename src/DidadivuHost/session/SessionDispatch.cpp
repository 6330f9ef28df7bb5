#include <algorithm>
#include <future>
#include <thread>
#include <utility>

#include "DidadivuDiagnostics/CLIVerboseState.h"
#include "DidadivuDiagnostics/EventLinePrinter.h"
#include "DidadivuDiagnostics/HostEvents.h"
#include "DidadivuHost/files/FileService.h"
#include "DidadivuHost/media/AdaptiveQualityApplier.h"
#include "DidadivuHost/media/MonitorSelection.h"
#include "DidadivuHost/media/TelemetryReportHandling.h"
#include "DidadivuHost/media/VideoConfiguration.h"
#include "DidadivuHost/media/VideoStreamer.h"
#include "DidadivuHost/pairing/PairingCoordinator.h"
#include "DidadivuHost/session/CLIStreamingSession.h"
#include "DidadivuHost/session/SessionClipboard.h"
#include "DidadivuHost/session/SessionStatistics.h"
#include "DidadivuHost/session/SessionTransport.h"
#include "DidadivuProtocol/ControlMessage.h"
#include "DidadivuProtocol/FileChunk.h"
#include "Platform/PowerControl.h"
#include "Support/SerialQueue.h"

// The session's message dispatch: the admission gate, the routing of every
// control message to the part that handles it, the few answered here (PING,
// HOST_WAKE, TELEMETRY_REPORT's echo), and the ticketed control jobs of
// HELLO, START_VIDEO, STOP_VIDEO and a restart. Runs on the poll queue; no
// lock is held while a part is called.

namespace DidadivuHost::Session {

namespace Events = DidadivuDiagnostics::HostEvents;
using DidadivuProtocol::ControlMessage;
using DidadivuProtocol::ControlMessageFields;
using DidadivuProtocol::ControlMessageType;

namespace {

using Support::uuidText;

// PING: a PONG with the ping's session, timestamp and sequence.
void answerPing(const ControlMessage& ping, SessionTransport& client, DidadivuDiagnostics::EventLinePrinter& printer,
                bool verbose) {
    try {
        ControlMessageFields fields;
        fields.type = ControlMessageType::pong;
        fields.sessionID = ping.sessionID();
        fields.timestampUs = ping.timestampUs();
        fields.sequence = ping.sequence();
        client.sendControl(ControlMessage(std::move(fields)));
    } catch (const std::exception& error) {
        printer.print(Events::pongSendFailed(error.what()));
        return;
    }
    if (verbose) {
        printer.print(
            Events::pongSent(uuidText(ping.sessionID()), ping.sequence() ? std::to_string(*ping.sequence()) : ""));
    }
}

// HOST_WAKE: woken in process (screen-saver reset, displays on); no tool is started.
void wakeHost(Platform::PowerControl* power, DidadivuDiagnostics::EventLinePrinter& printer, bool verbose) {
    if (!power) {
        printer.print(Events::hostWakeFailed("display power control is not available"));
        return;
    }
    try {
        power->wakeDisplay();
    } catch (const std::exception& error) {
        printer.print(Events::hostWakeFailed(error.what()));
        return;
    }
    if (verbose) printer.print(Events::hostWakeSucceeded());
}

}  // namespace

// ---- dispatch ----

void CLIStreamingSession::handle(const ControlMessage& message, std::uint64_t generation) {
    adoptConnection(generation);
    // A message still queued from a replaced connection belongs to a session
    // that has ended.
    if (generation != connection_.generation()) return;
    statistics_->countControlMessage();
    if (!connection_.passesAdmissionGate(message.type())) return;
    connection_.noteDispatched(generation);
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
    case T::pairingRequest: {
        // Held while it is decided: from here until the client has its
        // answer, nobody but the same device or a trusted one takes its place.
        connection_.beginDeciding(generation);
        struct DecidingEnds {
            ConnectionState& connection;
            std::uint64_t generation;
            ~DecidingEnds() { connection.endDeciding(generation); }
        } decidingEnds{connection_, generation};
        pairing_->handlePairingRequest(pairingRequest(message, generation));
        break;
    }
    case T::videoConfig: videoConfig_->applyClientVideoConfig(message); break;
    case T::startVideo: handleStartVideo(message); break;
    case T::stopVideo: stop(false); break;
    case T::requestKeyframe:
        video_->requestKeyframe();
        printer_.print(Events::keyframeRequested(uuidText(message.sessionID())));
        break;
    case T::telemetryReport: handleTelemetryReport(message); break;
    case T::ping: answerPing(message, server_, printer_, verboseState_.isEnabled()); break;
    case T::clipboardGet: clipboard_->handleClipboardGet(message); break;
    case T::clipboardSet: clipboard_->handleClipboardSet(message); break;
    case T::monitorSelect: monitors_->handleMonitorSelect(message); break;
    case T::hostWake: wakeHost(powerControl_.get(), printer_, verboseState_.isEnabled()); break;
    case T::disconnect: handleDisconnect(message); break;
    // File requests reach the file service under the generation by which
    // its port knows the connection; without a file service none is served.
    case T::fileListRequest:
        if (const auto portGeneration = fileGeneration()) files_->handleFileListRequest(message, *portGeneration);
        break;
    case T::fileDownloadRequest:
        if (const auto portGeneration = fileGeneration()) files_->handleFileDownloadRequest(message, *portGeneration);
        break;
    case T::fileUploadRequest:
        if (const auto portGeneration = fileGeneration()) files_->handleFileUploadRequest(message, *portGeneration);
        break;
    case T::fileOperationRequest:
        if (const auto portGeneration = fileGeneration()) files_->handleFileOperationRequest(message, *portGeneration);
        break;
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
    case T::fileOperationResult: break;
    }
}

void CLIStreamingSession::handleUploadChunk(const DidadivuProtocol::FileChunk& chunk) {
    // Chunks pass the same admission gate as the control messages.
    if (!connection_.admittedUnderGate()) return;
    if (const auto portGeneration = fileGeneration()) files_->handleUploadChunk(chunk, *portGeneration);
}

std::optional<std::uint64_t> CLIStreamingSession::fileGeneration() const {
    if (!files_) return std::nullopt;
    return fileConnectionGeneration_();
}

bool CLIStreamingSession::shouldInjectInput(std::uint64_t generation) {
    adoptConnection(generation);
    if (generation != connection_.generation()) return false;
    return connection_.admittedUnderGate();
}

// ---- PAIRING_REQUEST ----

Pairing::PairingRequest CLIStreamingSession::pairingRequest(const ControlMessage& message,
                                                            std::uint64_t generation) const {
    // Trust follows the certificate the client presented in TLS on the
    // request's own connection, never the fingerprint it claims nor the
    // certificate of a newer connection.
    std::optional<std::string> presented;
    if (presentedCertificateFingerprint_) presented = presentedCertificateFingerprint_(generation);
    std::optional<std::string> address;
    if (connectionRemoteAddress_) address = connectionRemoteAddress_(generation);
    return Pairing::PairingRequest{
        .deviceName = message.deviceName(),
        .claimedFingerprint = message.publicKeyFingerprint(),
        .presentedFingerprint = std::move(presented),
        .connectionGeneration = generation,
        .remoteAddress = address.value_or(std::string()),
    };
}

// ---- HELLO ----

void CLIStreamingSession::handleHello(const ControlMessage& message) {
    // The reset belongs to this HELLO: control jobs asked for before it are
    // void, jobs asked for after it (a START_VIDEO) run after the reset.
    const JobTicket ticket = connection_.raiseStopEpochForTicket();
    // The display choice is reset here, in message order: a MONITOR_SELECT
    // that follows chooses at once, and the job below must not undo it.
    monitors_->reset();
    const std::optional<Support::Uuid> sessionID = message.sessionID();
    enqueueControlJob(ticket, [this, sessionID] {
        stopAndWaitForCapture(true);
        videoConfig_->sendVideoConfig(sessionID);
        videoConfig_->sendAudioConfig(sessionID);
        if (connection_.admittedUnderGate()) clipboard_->startPush(true);
        monitors_->sendMonitorList();
    });
}

// ---- START_VIDEO ----

void CLIStreamingSession::handleStartVideo(const ControlMessage& message) {
    const Support::Uuid sessionID = message.sessionID().value_or(Support::Uuid::random());
    videoConfig_->applyClientVideoConfig(message);
    const JobTicket ticket = connection_.ticket();
    enqueueControlJob(ticket, [this, sessionID, ticket] {
        videoConfig_->sendVideoConfig(sessionID);
        videoConfig_->sendAudioConfig(sessionID);
        clipboard_->startPush(true);
        monitors_->sendMonitorList();
        startVideoStreaming(sessionID, ticket);
    });
}

// ---- TELEMETRY_REPORT: echo, loss keyframes, adaptive quality ----

void CLIStreamingSession::handleTelemetryReport(const ControlMessage& message) {
    namespace T = DidadivuHost::Media::TelemetryReportHandling;
    if (auto echo = T::echo(message)) {
        try {
            server_.sendControl(*echo);
        } catch (...) {
            // The client measures nothing this time; the report still counts.
        }
    }
    const auto now = clock_->now();
    if (T::reportsHeavyLoss(message)) video_->noteHeavyLoss(now);
    const std::optional<DidadivuMedia::NetworkQualityDecision> decision = statistics_->recordTelemetry(message, now);
    if (decision) qualityApplier_->apply(*decision);
}

// ---- DISCONNECT ----

void CLIStreamingSession::handleDisconnect(const ControlMessage& message) {
    const std::string sessionID = uuidText(message.sessionID());
    const std::string reason = message.reason().value_or(std::string());
    printer_.print(Events::sessionClientDisconnected(sessionID, reason));
    printer_.print(Events::clientDisconnectedByClient(sessionID, reason));
    endClientSession(message.lockScreen(), message.sleepDisplay(), false);
}

// ---- control jobs ----

void CLIStreamingSession::enqueueControlJob(JobTicket ticket, std::function<void()> job) {
    controlQueue_->async([this, ticket, job = std::move(job)] {
        if (connection_.isCurrent(ticket)) job();
    });
}

void CLIStreamingSession::startVideoStreaming(const Support::Uuid& sessionID, JobTicket ticket) {
    video_->start(sessionID, [this, ticket] { return connection_.isCurrent(ticket); });
}

void CLIStreamingSession::stopAndWaitForCapture(bool includeClipboard) {
    if (includeClipboard) clipboard_->stopPush();
    audio_->stop();
    video_->stopAndWait();
}

void CLIStreamingSession::restartVideoStreaming(const Support::Uuid& sessionID) {
    const JobTicket ticket = connection_.ticket();
    enqueueControlJob(ticket, [this, sessionID, ticket] {
        stopAndWaitForCapture(false);
        startVideoStreaming(sessionID, ticket);
    });
}

// ---- stop ----

void CLIStreamingSession::stop(bool includeClipboard) {
    if (includeClipboard) clipboard_->stopPush();
    audio_->stop();
    // The control jobs asked for so far do nothing. The epoch is raised
    // before the stream is taken out: a start in progress then either sees
    // the new epoch or is taken out by this stop (VideoStreamer::start).
    connection_.raiseStopEpoch();
    video_->stop();
}

void CLIStreamingSession::waitUntilIdle() {
    if (lifecycleQueue_) lifecycleQueue_->sync([] {});
    controlQueue_->sync([] {});
    video_->waitForEncodes();
    controlQueue_->sync([] {});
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
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const bool audioStopped = audio_->stopAndWait(std::max(left, std::chrono::milliseconds(0)));
    return videoStopped && audioStopped;
}

}  // namespace DidadivuHost::Session
