#include "DidadivuDiagnostics/ConnectionLineSummary.h"
#include "DidadivuDiagnostics/HostEvents.h"
#include "DidadivuHost/files/FileService.h"
#include "DidadivuHost/media/AudioStreamer.h"
#include "DidadivuHost/media/MonitorSelection.h"
#include "DidadivuHost/media/VideoConfiguration.h"
#include "DidadivuHost/media/VideoStreamer.h"
#include "DidadivuHost/pairing/PairingCoordinator.h"
#include "DidadivuHost/session/CLIStreamingSession.h"
#include "DidadivuHost/session/DelayedDisconnectController.h"
#include "DidadivuHost/session/DisplayWakePulses.h"
#include "DidadivuHost/session/SessionClipboard.h"
#include "DidadivuHost/session/SessionStatistics.h"
#include "DidadivuHost/session/SessionTransport.h"

// The connection lifecycle: a new connection taken on (the replaced
// client's session ended first), the wake pulses of a new connection, the
// end the transport reports with its delayed handling of a peer's close,
// and the disconnects the client or the host ask for. The adoption lock
// (ConnectionState) makes each of these one step against the others.

namespace DidadivuHost::Session {

namespace Events = DidadivuDiagnostics::HostEvents;

// ---- taking a connection on ----

bool CLIStreamingSession::adoptConnection(std::uint64_t generation) {
    if (!beginConnection(generation)) return false;
    if (wakePulses_) wakePulses_->wakeDisplayForSessionStart();
    return true;
}

bool CLIStreamingSession::beginConnection(std::uint64_t generation) {
    const auto adoption = connection_.lockAdoption();
    if (!connection_.isNewer(generation)) return false;
    // A request of the replaced client that waits for the user ends now, so
    // the poll queue is free for this connection's first messages.
    pairing_->connectionReplaced(generation);
    if (statistics_->sessionActive()) endReplacedSession();
    // What the replaced client had left out is summed up before the new one is announced.
    lineSummary_->beginConnection(generation);
    if (announceConnection_) announceConnection_(generation);
    // Takes the display-sleep hold and clears the departure mark just before
    // the generation moves on: a departure of the old client seen in
    // between is one it could have had after the move as well.
    powerActions_->beginConnection();
    connection_.serve(generation);
    videoConfig_->forgetPrivacyPreference();
    // Uploads of the replaced connection end with it.
    if (files_) files_->expireIdleUploads();
    statistics_->beginSession();
    // Only now, with nothing of the previous session left on its way out,
    // does the new connection receive anything.
    if (serveConnection_) serveConnection_(generation);
    return true;
}

void CLIStreamingSession::endReplacedSession() {
    const bool closedByPeer = connection_.peerClosedCurrent();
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
        printer_.print(Events::quicShutdown(Events::replacedConnectionReason));
        // As for any client that goes away: input released, uploads aborted,
        // streaming and the clipboard push stopped, and the screen locked and
        // the displays slept once when the client had been let in.
        endClientSession(std::nullopt, std::nullopt, true);
    }
    powerActions_->restoreDisplayAssertion(hold);
    monitors_->reset();
    // Frames, audio packets and clipboard texts of the old session that are
    // being made now are dropped before the next connection is served; the
    // audio routing is back when this returns.
    video_->waitForEncodes();
    clipboard_->waitForPush();
    if (audio_) audio_->waitUntilIdle();
}

// ---- ending a client's session ----

void CLIStreamingSession::endClientSession(std::optional<bool> lockScreen, std::optional<bool> sleepDisplay,
                                           bool replaced) {
    const bool first = powerActions_->markDepartureHandled();
    releaseClientState(replaced);
    stop(true);
    if (!first) return;
    // Only a client that was let in (without a gate: that spoke) may lock
    // the screen or sleep the displays.
    if (!connection_.departureCounts()) return;
    powerActions_->carryOutDeparture({lockScreen, sleepDisplay});
}

void CLIStreamingSession::releaseClientState(bool keepSessionActive) {
    server_.resetInputState();
    powerActions_->releaseDisplayAssertion();
    if (files_) files_->abortUploads();
    if (keepSessionActive) return;
    statistics_->endSession();
}

// ---- the transport's report of a connection's end ----

void CLIStreamingSession::handleConnectionShutdown(const std::string& reason, std::uint64_t generation) {
    // A pairing request of the connection, which has closed, stops waiting
    // for the user.
    pairing_->connectionClosed(generation);
    // Under the adoption lock, so that the clean-up at once of a connection
    // that ended cannot reach a newer one taken on meanwhile by its first
    // message (its session, input, or a START_VIDEO it has just asked for).
    const auto adoption = connection_.lockAdoption();
    if (!connection_.noteShutdown(generation, reason == DelayedDisconnectController::peerShutdownReason)) return;
    delayedDisconnect_->connectionShutdown(reason, generation);
    lineSummary_->endConnection(generation);
}

void CLIStreamingSession::handlePeerClose(std::uint64_t generation) {
    // The check and the handling are one step under the adoption lock: a
    // newer connection is taken on either before (and this does nothing) or
    // after the replaced session has ended.
    const auto adoption = connection_.lockAdoption();
    if (connection_.generation() != generation) return;
    endClientSession(std::nullopt, std::nullopt, false);
}

bool CLIStreamingSession::holdsConnection(std::uint64_t generation) const {
    if (pairing_->isAskingUser(generation)) return true;
    return connection_.holds(generation);
}

// ---- the disconnect the host asks for ----

void CLIStreamingSession::handleHostInitiatedDisconnect(const std::string& reason) {
    disconnectByHost(reason, std::nullopt);
}

void CLIStreamingSession::disconnectByHost(const std::string& reason, std::optional<std::uint64_t> only) {
    // Meant for the session served now: under the adoption lock, so that the
    // connection told and closed is the one whose session ends here. A newer
    // connection not yet taken on is left alone; its first message takes it
    // on as usual.
    const auto adoption = connection_.lockAdoption();
    const std::uint64_t generation = connection_.generation();
    if (only && *only != generation) return;
    // Marked handled before anything is sent, so the peer's close that
    // follows neither locks the screen nor sleeps the displays. The mark
    // and the generation need no common lock: beginConnection, which
    // moves the generation on and clears the mark, waits for the
    // adoption lock held here.
    powerActions_->markDepartureHandled();
    releaseClientState(false);
    stop(true);
    if (disconnectClient_) {
        try {
            disconnectClient_(reason, generation);
        } catch (const std::exception&) {
            // No client to tell: the clean-up above is all there is to do.
        }
    }
    printer_.print(Events::clientDisconnected(reason));
}

}  // namespace DidadivuHost::Session
