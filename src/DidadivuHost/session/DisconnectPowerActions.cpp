/*
 * Keeps at most one display-sleep hold and a departure mark under one mutex, and locks and sleeps
 * through hooks. beginConnection opens a cycle by taking the hold and clearing the mark. When the
 * client goes, markDepartureHandled tells one caller that it came first; carryOutDeparture does
 * not look at the mark, so only that caller may go on to it.
 */
#include "DidadivuHost/session/DisconnectPowerActions.h"

#include <utility>

#include "DidadivuHost/session/ScreenLockAndSleep.h"

namespace DidadivuHost::Session {

DisconnectPowerActions::DisconnectPowerActions(Hooks hooks, std::shared_ptr<Platform::PowerControl> powerControl,
                                               DidadivuDiagnostics::EventLinePrinter& printer,
                                               std::function<Wishes()> configWishes)
    : hooks_(std::move(hooks)), powerControl_(std::move(powerControl)), configWishes_(std::move(configWishes)) {
    if (!powerControl_) return;
    // The default hooks share ownership of the power control but hold the printer by reference, so
    // the printer must outlive them.
    auto power = powerControl_;
    if (!hooks_.lockScreenImmediate) {
        hooks_.lockScreenImmediate = [power, &printer] {
            return ScreenLockAndSleep::lockScreenImmediate(*power, printer);
        };
    }
    if (!hooks_.sleepDisplays) {
        hooks_.sleepDisplays = [power, &printer](bool alreadyLocked) {
            ScreenLockAndSleep::sleepDisplays(*power, printer, alreadyLocked);
        };
    }
    if (!hooks_.releaseDisplayAssertion) {
        hooks_.releaseDisplayAssertion = [power](std::uint32_t holdID) { power->endDisplaySleepHold(holdID); };
    }
}

void DisconnectPowerActions::beginConnection() {
    beginDisplayAssertion();
    std::lock_guard lock(mutex_);
    departureHandled_ = false;
}

void DisconnectPowerActions::beginDisplayAssertion() {
    if (!powerControl_) return;
    {
        std::lock_guard lock(mutex_);
        // This check only saves a needless call: the lock is dropped before the power control is
        // asked, so the ID is tested again before the new hold is stored.
        if (displayAssertionID_ != 0) return;
    }
    const std::uint32_t hold = powerControl_->beginDisplaySleepHold();
    // Zero means "no hold" throughout this class, so a refused hold is not stored and a later call
    // tries again.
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

void DisconnectPowerActions::releaseDisplayAssertion() {
    const std::uint32_t hold = takeDisplayAssertion();
    if (hold != 0 && hooks_.releaseDisplayAssertion) hooks_.releaseDisplayAssertion(hold);
}

std::uint32_t DisconnectPowerActions::takeDisplayAssertion() {
    std::lock_guard lock(mutex_);
    // Reading and clearing in one locked step keeps two concurrent callers from both ending the
    // same hold.
    return std::exchange(displayAssertionID_, 0);
}

void DisconnectPowerActions::restoreDisplayAssertion(std::uint32_t hold) {
    {
        std::lock_guard lock(mutex_);
        // After the swap `hold` is 0 and nothing ends below. If 7 is already stored and 5 is
        // handed back, 7 stays and 5 ends.
        if (displayAssertionID_ == 0) std::swap(displayAssertionID_, hold);
    }
    if (hold != 0 && hooks_.releaseDisplayAssertion) hooks_.releaseDisplayAssertion(hold);
}

bool DisconnectPowerActions::markDepartureHandled() {
    std::lock_guard lock(mutex_);
    return !std::exchange(departureHandled_, true);
}

void DisconnectPowerActions::carryOutDeparture(Wishes message) {
    const Wishes config = configWishes_ ? configWishes_() : Wishes{};
    const auto plan = ScreenLockAndSleep::planDisconnectPower(
        {message.lockScreen, message.sleepDisplay, config.lockScreen, config.sleepDisplay}, true, true);
    // Only when both wishes come out false is the display hold left in place here.
    if (!plan.lockScreen && !plan.sleepDisplays) return;

    releaseDisplayAssertion();
    if (plan.lockScreen) {
        // A failed or missing lock does not stop the sleep; the hook is only told that the screen
        // is not locked.
        const bool locked = hooks_.lockScreenImmediate ? hooks_.lockScreenImmediate() : false;
        if (plan.sleepDisplays && hooks_.sleepDisplays) hooks_.sleepDisplays(locked);
    } else if (hooks_.sleepDisplays) {
        hooks_.sleepDisplays(false);
    }
}

}  // namespace DidadivuHost::Session
