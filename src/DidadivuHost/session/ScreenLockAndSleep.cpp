/*
 * Works out from layered wishes whether to lock and sleep, and carries out each step on the power
 * control with an event line for its outcome. The steps keep no state; the result of the lock
 * reaches sleepDisplays as `alreadyLocked` and selects its wording.
 */
#include "DidadivuHost/session/ScreenLockAndSleep.h"

#include <string>

#include "DidadivuDiagnostics/HostEvents.h"

namespace DidadivuHost::Session::ScreenLockAndSleep {

namespace HostEvents = DidadivuDiagnostics::HostEvents;

DisconnectPowerPlan planDisconnectPower(const DisconnectWishes& wishes, bool firstCallForConnection,
                                        bool admittedOrUngated) {
    if (!firstCallForConnection || !admittedOrUngated) return {};
    // The two wishes are settled separately: a message that says only lockScreen=false, with
    // nothing configured, still sleeps the displays.
    return {wishes.lockScreen.value_or(wishes.configLockScreen.value_or(true)),
            wishes.sleepDisplay.value_or(wishes.configSleepDisplay.value_or(true))};
}

bool lockScreenImmediate(Platform::PowerControl& power, DidadivuDiagnostics::EventLinePrinter& printer) {
    const std::optional<int> status = power.lockScreen();
    if (!status) return false;
    printer.print(HostEvents::screenLocked(std::to_string(*status)));
    return *status == 0;
}

void sleepDisplays(Platform::PowerControl& power, DidadivuDiagnostics::EventLinePrinter& printer, bool alreadyLocked) {
    try {
        power.sleepDisplays();
    } catch (const std::exception& error) {
        // The exception ends here, so a display failure does not reach the caller.
        printer.print(alreadyLocked ? HostEvents::displaySleepFailed(error.what())
                                    : HostEvents::screenLockFailed(error.what()));
        return;
    }
    printer.print(HostEvents::displaySlept(alreadyLocked));
}

}  // namespace DidadivuHost::Session::ScreenLockAndSleep
