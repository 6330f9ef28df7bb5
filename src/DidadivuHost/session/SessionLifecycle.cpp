#include "DidadivuDiagnostics/HostEvents.h"
#include "DidadivuHost/session/CLIStreamingSession.h"
#include "DidadivuHost/session/DelayedDisconnectController.h"
#include "DidadivuHost/session/DisplayWakePulses.h"

// The connection lifecycle: the set-up of pairing and of the power actions,
// the wake pulses of a new connection, the shutdown report with its delayed
// handling of a peer's close, and the disconnect the host asks for.

namespace DidadivuHost::Session {

namespace Events = DidadivuDiagnostics::HostEvents;

namespace {
constexpr const char* lifecycleQueueLabel = "didadivu.host-cli.connection-lifecycle";
// The DISCONNECT reason of a connection closed after its pairing was refused.
constexpr const char* pairingRefusedReason = "pairing_refused";
}

void CLIStreamingSession::setUpLifecycle(Dependencies& dependencies) {
    powerControl_ = dependencies.powerControl;
    clipboard_ = dependencies.clipboard;
    disconnectClient_ = std::move(dependencies.disconnectClient);
    serveConnection_ = std::move(dependencies.serveConnection);
    announceConnection_ = std::move(dependencies.announceConnection);
    outstandingDatagramCount_ = std::move(dependencies.outstandingDatagramCount);
    // The lock and sleep wishes of the client's VIDEO_CONFIG are read when
    // its client departs.
    powerActions_ = std::make_unique<DisconnectPowerActions>(
        std::move(dependencies.power), powerControl_, printer_, [this] {
            const Media::VideoConfiguration::DisconnectWishes wishes = videoConfig_->disconnectWishes();
            return DisconnectPowerActions::Wishes{wishes.lockScreen, wishes.sleepDisplay};
        });

    pairing_ = std::make_unique<Pairing::SessionPairing>(
        Pairing::PairingPolicy{requirePairingApproval_, expectedPin_, trustStoreURL_},
        Pairing::SessionPairing::Hooks{
            .sendControl = [this](const DidadivuProtocol::ControlMessage& message) { server_.sendControl(message); },
            .admitConnection =
                [this](std::uint64_t generation) {
                    std::lock_guard lock(mutex_);
                    if (generation != connectionGeneration_) return false;
                    connectionAdmitted_ = true;
                    return true;
                },
            .currentGeneration = [this] { return connectionGeneration(); },
            .afterAdmission =
                [this](bool gateInForce) {
                    if (gateInForce) startClipboardPush(true);
                    sendMonitorList();
                },
            .presentedCertificateFingerprint = std::move(dependencies.presentedCertificateFingerprint),
            .connectionRemoteAddress = std::move(dependencies.connectionRemoteAddress),
            // A connection gets one pairing decision: a refused one is closed
            // once its reject is on its way.
            .closeConnection =
                [this](std::uint64_t generation) { disconnectByHost(pairingRefusedReason, generation); },
            .repeatedRequest = [this] { lineSummary_->leaveOut(Events::Name::pairingResult); },
        },
        printer_, clock_, dependencies.pairingResponseTimeout);
    setUpConnectionLifecycle();
}

void CLIStreamingSession::setUpConnectionLifecycle() {
    lifecycleQueue_ = std::make_unique<Support::SerialQueue>(lifecycleQueueLabel, clock_);
    delayedDisconnect_ = std::make_unique<DelayedDisconnectController>(
        DelayedDisconnectController::Hooks{
            .currentGeneration = [this] { return connectionGeneration(); },
            .handleClientInitiatedDisconnect = [this](std::uint64_t generation) { handlePeerClose(generation); },
            .cleanUpWithoutLock =
                [this] {
                    noteClientDisconnected();
                    stop(true);
                },
        },
        schedulerOn(*lifecycleQueue_), printer_);
    if (powerControl_) {
        wakePulses_ = std::make_unique<DisplayWakePulses>(powerControl_, schedulerOn(*lifecycleQueue_),
                                                          [this] { return sessionActive(); });
    }
}

bool CLIStreamingSession::sessionActive() const {
    std::lock_guard lock(statsMutex_);
    return sessionActive_;
}

void CLIStreamingSession::wakeDisplayForSessionStart() {
    if (wakePulses_) wakePulses_->wakeDisplayForSessionStart();
}

void CLIStreamingSession::handleConnectionShutdown(const std::string& reason) {
    handleConnectionShutdown(reason, connectionGeneration());
}

void CLIStreamingSession::handleConnectionShutdown(const std::string& reason, std::uint64_t generation) {
    endPairingOfClosedConnection(generation);
    // Under the adoption lock, so that the clean-up at once of a connection
    // that ended cannot reach a newer one taken on meanwhile by its first
    // message (its session, input, or a START_VIDEO it has just asked for).
    std::lock_guard adoption(adoptionMutex_);
    {
        std::lock_guard lock(mutex_);
        if (generation != connectionGeneration_) return;
        if (reason == DelayedDisconnectController::peerShutdownReason) peerClosedGeneration_ = generation;
    }
    delayedDisconnect_->connectionShutdown(reason, generation);
    lineSummary_->endConnection(generation);
}

void CLIStreamingSession::handlePeerClose(std::uint64_t generation) {
    // The check and the handling are one step under the adoption lock: a
    // newer connection is taken on either before (and this does nothing) or
    // after the replaced session has ended.
    std::lock_guard adoption(adoptionMutex_);
    if (connectionGeneration() != generation) return;
    handleClientInitiatedDisconnect(std::nullopt, std::nullopt);
}

void CLIStreamingSession::handleHostInitiatedDisconnect(const std::string& reason) {
    disconnectByHost(reason, std::nullopt);
}

void CLIStreamingSession::disconnectByHost(const std::string& reason, std::optional<std::uint64_t> only) {
    // Meant for the session served now: under the adoption lock, so that the
    // connection told and closed is the one whose session ends here. A newer
    // connection not yet taken on is left alone; its first message takes it
    // on as usual.
    std::lock_guard adoption(adoptionMutex_);
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        generation = connectionGeneration_;
    }
    if (only && *only != generation) return;
    // Marked handled before anything is sent, so the peer's close that
    // follows neither locks the screen nor sleeps the displays. The mark
    // and the generation need no common lock: beginConnection, which
    // moves the generation on and clears the mark, waits for the
    // adoption lock held here.
    powerActions_->markDepartureHandled();
    noteClientDisconnected();
    stop(true);
    if (disconnectClient_) {
        try {
            disconnectClient_(reason, generation);
        } catch (const std::exception&) {
            // No client to tell: the clean-up above is all there is to do.
        }
    }
    print(Events::clientDisconnected(reason));
}

}  // namespace DidadivuHost::Session
