#pragma once

#include <optional>

#include "DidadivuDiagnostics/EventLinePrinter.h"
#include "Platform/PowerControl.h"

// Locking the screen and sleeping the displays when a client leaves: what
// the client's wishes come to, and the two steps with their event lines.
// DisconnectPowerActions decides when they are taken.
namespace DidadivuHost::Session::ScreenLockAndSleep {

// What a client's departure does to the screen.
struct DisconnectPowerPlan {
    bool lockScreen = false;
    bool sleepDisplays = false;
    friend bool operator==(const DisconnectPowerPlan&, const DisconnectPowerPlan&) = default;
};

struct DisconnectWishes {
    std::optional<bool> lockScreen;  // the DISCONNECT message's wish
    std::optional<bool> sleepDisplay;
    std::optional<bool> configLockScreen;  // the client's VIDEO_CONFIG wish
    std::optional<bool> configSleepDisplay;
};

// Each wish is the message's, else the video configuration's, else true.
// Nothing happens for a call that is not the first for its connection, nor
// for a connection that was never admitted while the admission gate is in
// force (`admittedOrUngated` false).
DisconnectPowerPlan planDisconnectPower(const DisconnectWishes& wishes, bool firstCallForConnection,
                                        bool admittedOrUngated);

// Locks the session. False without a line when no lock tool could be
// started; otherwise writes "didadivu_screen_locked" with the tool's status
// and gives true exactly for status 0.
bool lockScreenImmediate(Platform::PowerControl& power, DidadivuDiagnostics::EventLinePrinter& printer);

// Sleeps the displays: "didadivu_display_slept" on success; on failure
// "didadivu_display_sleep_failed" when the screen was locked just before,
// else "didadivu_screen_lock_failed" (the lock did not happen either).
void sleepDisplays(Platform::PowerControl& power, DidadivuDiagnostics::EventLinePrinter& printer, bool alreadyLocked);

}  // namespace DidadivuHost::Session::ScreenLockAndSleep
