#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

#include "DidadivuDiagnostics/EventLinePrinter.h"
#include "DidadivuHost/session/DelayedScheduler.h"

namespace DidadivuHost::Session {

// The host's answer to a reported shutdown of the current connection. A peer
// that closed ("peer_shutdown") gets the client-initiated disconnect handling
// 0.4 s later, so a DISCONNECT message still in the poll loop is handled
// first with its own wishes; any other reason cleans up at once without
// locking or sleeping. The delayed handling is tied to the connection it was
// scheduled for and does nothing once another connection became current.
class DelayedDisconnectController {
public:
    static constexpr std::chrono::milliseconds peerShutdownDelay{400};
    static constexpr std::string_view peerShutdownReason = "peer_shutdown";

    struct Hooks {
        // The connection that is current now.
        std::function<std::uint64_t()> currentGeneration;
        // The client-initiated disconnect handling with both wishes absent,
        // for the connection `generation`: nothing when another one is
        // current by then (decided in one step with the taking on of a
        // connection).
        std::function<void(std::uint64_t generation)> handleClientInitiatedDisconnect;
        // The per-connection clean-up, then stop(includeClipboard: true).
        std::function<void()> cleanUpWithoutLock;
    };

    enum class Action { delayedDisconnectScheduled, cleanedUp };

    DelayedDisconnectController(Hooks hooks, DelayedScheduler scheduler,
                                DidadivuDiagnostics::EventLinePrinter& printer);

    // The server's shutdown report for connection `generation`: writes
    // "didadivu_quic_shutdown", then schedules or cleans up.
    Action connectionShutdown(std::string_view reason, std::uint64_t generation);

    // What a reason leads to (no side effects).
    static Action actionFor(std::string_view reason) {
        return reason == peerShutdownReason ? Action::delayedDisconnectScheduled : Action::cleanedUp;
    }

private:
    const Hooks hooks_;
    const DelayedScheduler scheduler_;
    DidadivuDiagnostics::EventLinePrinter& printer_;
};

}  // namespace DidadivuHost::Session
