/*
 * Turns a reported connection shutdown into an event line and then one of two paths: an immediate
 * clean-up on the caller's thread, or a job handed to the scheduler. The generation passed in
 * travels with that job and is compared again when it runs, so a connection taken on during the
 * delay is left alone.
 */
#include "DidadivuHost/session/DelayedDisconnectController.h"

#include "DidadivuDiagnostics/HostEvents.h"

namespace DidadivuHost::Session {

DelayedDisconnectController::DelayedDisconnectController(Hooks hooks, DelayedScheduler scheduler,
                                                         DidadivuDiagnostics::EventLinePrinter& printer)
    : hooks_(std::move(hooks)), scheduler_(std::move(scheduler)), printer_(printer) {}

DelayedDisconnectController::Action DelayedDisconnectController::connectionShutdown(std::string_view reason,
                                                                                    std::uint64_t generation) {
    printer_.print(DidadivuDiagnostics::HostEvents::quicShutdown(reason));
    const Action action = actionFor(reason);
    if (action == Action::cleanedUp) {
        if (hooks_.cleanUpWithoutLock) hooks_.cleanUpWithoutLock();
        return action;
    }
    // The job keeps copies of the hooks, so it may run after this controller is gone.
    auto hooks = hooks_;
    scheduler_(peerShutdownDelay, [hooks, generation] {
        // With an empty currentGeneration this early check is skipped, and the handler gets the
        // generation to decide by itself.
        if (hooks.currentGeneration && hooks.currentGeneration() != generation) return;
        if (hooks.handleClientInitiatedDisconnect) hooks.handleClientInitiatedDisconnect(generation);
    });
    return action;
}

}  // namespace DidadivuHost::Session
