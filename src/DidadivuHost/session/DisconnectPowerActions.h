#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "DidadivuDiagnostics/EventLinePrinter.h"
#include "Platform/PowerControl.h"

namespace DidadivuHost::Session {

// What the client session does to the displays around a connection: the
// display-sleep hold while a client is served, and on the client's
// departure, once per connection and only for a client that was let in,
// the end of that hold, then locking the screen and sleeping the displays
// as the wishes say.
//
// Threads: called from wherever the session takes a connection on or sees
// its client go (the poll queue, the server's event thread, the lifecycle
// queue, the standard-input queue). `mutex_` guards the hold and the
// departure mark; it is never held while calling the power control, the
// hooks or the wishes.
class DisconnectPowerActions {
public:
    // Power operations of a client's disconnect; empty members do nothing.
    struct Hooks {
        std::function<bool()> lockScreenImmediate;  // true when locked
        std::function<void(bool alreadyLocked)> sleepDisplays;
        std::function<void(std::uint32_t assertionID)> releaseDisplayAssertion;
    };

    // Whether to lock the screen and sleep the displays; none: no wish.
    struct Wishes {
        std::optional<bool> lockScreen;
        std::optional<bool> sleepDisplay;
    };

    // Empty `hooks` members are filled from `powerControl`; without it no
    // hold is taken. `configWishes` gives the wishes of the client's video
    // configuration (may be empty: no wishes).
    DisconnectPowerActions(Hooks hooks, std::shared_ptr<Platform::PowerControl> powerControl,
                           DidadivuDiagnostics::EventLinePrinter& printer, std::function<Wishes()> configWishes);
    DisconnectPowerActions(const DisconnectPowerActions&) = delete;
    DisconnectPowerActions& operator=(const DisconnectPowerActions&) = delete;

    // A new connection is being taken on: the hold is taken unless one is
    // held, and the departure of its client is not handled yet.
    void beginConnection();
    // Takes the display-sleep hold unless one is held.
    void beginDisplayAssertion();
    // Ends the hold, if one is held.
    void releaseDisplayAssertion();
    // Takes the hold out (0: none held), to be handed on with restoreDisplayAssertion.
    std::uint32_t takeDisplayAssertion();
    // Keeps `hold` as the hold unless another was taken meanwhile, in which
    // case `hold` ends. 0 does nothing.
    void restoreDisplayAssertion(std::uint32_t hold);

    // Marks the departure of the current connection's client as handled.
    // True when this call was the first for the connection.
    bool markDepartureHandled();
    // The first departure of a client that was let in: each wish is the
    // message's, else the video configuration's, else true. When either
    // holds, the hold ends, then the screen is locked and the displays slept.
    void carryOutDeparture(Wishes message);

private:
    Hooks hooks_;  // filled by the constructor, then fixed
    const std::shared_ptr<Platform::PowerControl> powerControl_;
    const std::function<Wishes()> configWishes_;

    // ---- guarded by mutex_ ----
    std::mutex mutex_;
    std::uint32_t displayAssertionID_ = 0;
    bool departureHandled_ = false;
};

}  // namespace DidadivuHost::Session
