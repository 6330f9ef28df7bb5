/*
 * Answers the client's small requests and passes the larger ones on to the file bridge and the
 * pairing. Replies carry the request's own identifiers back, so that the client can match them. A
 * reply that cannot be sent ends in a printed event, not in an exception for the caller. The file
 * handlers use the bridge without a check, so setUpFeatures must have run before the first of
 * them.
 */
#include "DidadivuDiagnostics/HostEvents.h"
#include "DidadivuHost/session/CLIStreamingSession.h"
#include "DidadivuTransport/ClipboardTextLimits.h"
#include "DidadivuTransport/ClipboardWrite.h"

// Requests of the client: PING, CLIPBOARD_GET, CLIPBOARD_SET and HOST_WAKE
// are answered here; file requests and upload chunks go to the file bridge,
// PAIRING_REQUEST and the user's decision to the pairing. They run on the
// poll queue (the decision on the standard-input queue) and hold no session
// lock.

namespace DidadivuHost::Session {

namespace Events = DidadivuDiagnostics::HostEvents;
using DidadivuProtocol::ControlMessage;
using DidadivuProtocol::ControlMessageFields;
using DidadivuProtocol::ControlMessageType;

namespace {

// A missing ID becomes empty text, so an event can be printed for a message that carries none.
std::string uuidText(const std::optional<Support::Uuid>& id) { return id ? id->string() : std::string(); }

}  // namespace

// The timestamp goes back unchanged: a ping stamped 5000 gets a PONG stamped 5000, whatever the
// host's clock says.
void CLIStreamingSession::handlePing(const ControlMessage& ping) {
    try {
        ControlMessageFields fields;
        fields.type = ControlMessageType::pong;
        fields.sessionID = ping.sessionID();
        fields.timestampUs = ping.timestampUs();
        fields.sequence = ping.sequence();
        server_.sendControl(ControlMessage(std::move(fields)));
    } catch (const std::exception& error) {
        print(Events::pongSendFailed(error.what()));
        return;
    }
    // Success is printed in verbose mode only, a failed send in either mode.
    if (verbose()) {
        print(Events::pongSent(uuidText(ping.sessionID()), ping.sequence() ? std::to_string(*ping.sequence()) : ""));
    }
}

// A missing clipboard, a failed read and a clipboard without text all lead to the same reply, an
// empty value with byte count 0, so the client is not left without an answer.
void CLIStreamingSession::handleClipboardGet(const ControlMessage& message) {
    std::string text;
    if (clipboard_) {
        try {
            text = clipboard_->readText().value_or(std::string());
        } catch (const std::exception&) {
            // An unreadable clipboard reads as an empty one.
        }
    }
    const std::string requestID = uuidText(message.requestID());
    // Taken before the cut, because the truncation event reports the full size. The count is in
    // bytes, not characters: "é" in UTF-8 counts as 2.
    const auto fullByteCount = static_cast<std::int64_t>(text.size());
    auto [cut, truncated] = DidadivuTransport::ClipboardTextLimits::truncatingToLimit(text);
    if (truncated) {
        print(Events::clipboardTruncated(requestID, std::to_string(fullByteCount),
                                         std::to_string(DidadivuTransport::ClipboardTextLimits::maxTextBytes)));
    }
    // Read before the text is moved into the fields below; afterwards the size of cut could no
    // longer be relied on. The client is told the size of what it receives, not of the full
    // clipboard.
    const auto byteCount = static_cast<std::uint32_t>(cut.size());
    try {
        ControlMessageFields fields;
        fields.type = ControlMessageType::clipboardValue;
        fields.requestID = message.requestID();
        fields.clipboardText = std::move(cut);
        fields.clipboardByteCount = byteCount;
        server_.sendControl(ControlMessage(std::move(fields)));
    } catch (const std::exception& error) {
        print(Events::clipboardValueSendFailed(requestID, error.what()));
        return;
    }
    print(Events::clipboardValueSent(requestID, std::to_string(byteCount), "clipboard_get"));
}

void CLIStreamingSession::handleClipboardSet(const ControlMessage& message) {
    // Without a clipboard (no X display) there is nothing to write to.
    if (!clipboard_) return;
    // A message without text writes an empty string. The sync object goes along as a plain
    // pointer, and the session keeps ownership.
    DidadivuTransport::writeClipboardText(*clipboard_, clipboardSync_.get(), message.clipboardText().value_or(""));
    // The printed count is the one the client stated, or 0 if it stated none; it is not measured
    // from the text written.
    print(Events::clipboardSet(uuidText(message.requestID()), std::to_string(message.clipboardByteCount().value_or(0))));
}

// The client gets no reply from here; the outcome shows only in the host's events.
void CLIStreamingSession::handleHostWake(const ControlMessage&) {
    // Woken in process (screen-saver reset, displays on); no tool is started.
    if (!powerControl_) {
        print(Events::hostWakeFailed("display power control is not available"));
        return;
    }
    try {
        powerControl_->wakeDisplay();
    } catch (const std::exception& error) {
        print(Events::hostWakeFailed(error.what()));
        return;
    }
    if (verbose()) print(Events::hostWakeSucceeded());
}

// ---- files ----

void CLIStreamingSession::handleFileListRequest(const ControlMessage& message) {
    // The bridge gets no generation with the message: it was given a callback for that when
    // setUpFeatures built it.
    files_->handleFileListRequest(message);
}

void CLIStreamingSession::handleFileDownloadRequest(const ControlMessage& message) {
    files_->handleFileDownloadRequest(message);
}

void CLIStreamingSession::handleFileUploadRequest(const ControlMessage& message) {
    files_->handleFileUploadRequest(message);
}

void CLIStreamingSession::handleFileOperationRequest(const ControlMessage& message) {
    files_->handleFileOperationRequest(message);
}

// A chunk that arrives before the client is admitted is dropped here without a reply or an event.
void CLIStreamingSession::handleUploadChunk(const DidadivuProtocol::FileChunk& chunk) {
    // Chunks pass the same admission gate as the control messages.
    if (!admittedUnderGate()) return;
    files_->handleUploadChunk(chunk);
}

void CLIStreamingSession::expireIdleUploads() { files_->expireIdleUploads(); }

void CLIStreamingSession::printDueLineCounts() { lineSummary_->printDueCounts(); }

// Goes through lineSummary_ with the connection's generation instead of straight to the printer,
// since beginConnection and handleConnectionShutdown tell the same object when a connection starts
// and ends.
void CLIStreamingSession::printOfConnection(const DidadivuDiagnostics::EventLine& line, std::uint64_t generation) {
    lineSummary_->print(line, generation);
}

// ---- pairing ----

void CLIStreamingSession::handlePairingRequest(const ControlMessage& message, std::uint64_t generation) {
    // The generation ties the request to its connection, so that connectionClosed can later be
    // called with the same number.
    pairing_->handlePairingRequest(message, generation);
}

void CLIStreamingSession::respondToPairing(const std::string& requestId, bool approve) {
    pairing_->respondToPairing(requestId, approve);
}

void CLIStreamingSession::cancelPendingPairing() { pairing_->cancelPendingRequests(); }

// Bound to one connection by its generation, whereas cancelPendingPairing names none.
void CLIStreamingSession::endPairingOfClosedConnection(std::uint64_t generation) {
    pairing_->connectionClosed(generation);
}

}  // namespace DidadivuHost::Session
