/*
 * Queues a fixed series of wake jobs, each of which decides when it runs whether a wake is still
 * wanted.
 */
#include "DidadivuHost/session/DisplayWakePulses.h"

namespace DidadivuHost::Session {

DisplayWakePulses::DisplayWakePulses(std::shared_ptr<Platform::PowerControl> power, DelayedScheduler scheduler,
                                     std::function<bool()> sessionActive)
    : power_(std::move(power)), scheduler_(std::move(scheduler)), sessionActive_(std::move(sessionActive)) {}

void DisplayWakePulses::wakeDisplayForSessionStart() {
    for (const auto delay : delays) {
        // The job copies the power pointer and the predicate, so it does not depend on this object
        // still existing. An empty predicate counts as active.
        scheduler_(delay, [power = power_, active = sessionActive_] {
            if (!power || (active && !active())) return;
            try {
                power->wakeDisplay();
            } catch (const Platform::PowerControlError&) {
                // A display that cannot be woken is not reported per pulse.
            }
        });
    }
}

}  // namespace DidadivuHost::Session
