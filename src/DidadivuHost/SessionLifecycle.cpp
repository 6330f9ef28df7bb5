#include "DidadivuDiagnostics/HostEvents.h"
#include "DidadivuHost/CLIStreamingSession.h"
#include "DidadivuHost/DelayedDisconnectController.h"
#include "DidadivuHost/DisplayWakePulses.h"
#include "DidadivuHost/SessionPowerActions.h"

// The connection lifecycle: the display-sleep hold and the wake pulses of a
// new connection, the shutdown report with its delayed handling of a peer's
// close, and the disconnect the host asks for.

namespace DidadivuHost {

namespace Events = DidadivuDiagnostics::HostEvents;

namespace {
constexpr const char* lifecycleQueueLabel = "didadivu.host-cli.connection-lifecycle";
}

void CLIStreamingSession::fillPowerHooks() {
    if (!powerControl_) return;
    auto power = powerControl_;
    auto& printer = printer_;
    if (!power_.lockScreenImmediate) {
        power_.lockScreenImmediate = [power, &printer] {
            return SessionPowerActions::lockScreenImmediate(*power, printer);
        };
    }
    if (!power_.sleepDisplays) {
        power_.sleepDisplays = [power, &printer](bool alreadyLocked) {
            SessionPowerActions::sleepDisplays(*power, printer, alreadyLocked);
        };
    }
    if (!power_.releaseDisplayAssertion) {
        power_.releaseDisplayAssertion = [power](std::uint32_t holdID) { power->endDisplaySleepHold(holdID); };
    }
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

void CLIStreamingSession::beginDisplayAssertion() {
    if (!powerControl_) return;
    {
        std::lock_guard lock(mutex_);
        if (displayAssertionID_ != 0) return;
    }
    const std::uint32_t hold = powerControl_->beginDisplaySleepHold();
    if (hold == 0) return;
    bool keep = false;
    {
        std::lock_guard lock(mutex_);
        if (displayAssertionID_ == 0) {
            displayAssertionID_ = hold;
            keep = true;
        }
    }
    // Another caller took one meanwhile: one hold per connection.
    if (!keep) powerControl_->endDisplaySleepHold(hold);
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
    // Meant for the session served now: under the adoption lock, so that the
    // connection told and closed is the one whose session ends here. A newer
    // connection not yet taken on is left alone; its first message takes it
    // on as usual.
    std::lock_guard adoption(adoptionMutex_);
    std::uint64_t generation = 0;
    {
        // Marked handled before anything is sent, so the peer's close that
        // follows neither locks the screen nor sleeps the displays.
        std::lock_guard lock(mutex_);
        handledClientDisconnect_ = true;
        generation = connectionGeneration_;
    }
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

}  // namespace DidadivuHost
