#include "Platform/X11PowerControl.h"

#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>
#include <X11/extensions/scrnsaver.h>

#include "Platform/X11ErrorTrap.h"

namespace Platform {

namespace {

std::string errorDetail(const X11ErrorTrap::Error& error) {
    return "X error " + std::to_string(error.errorCode) + " (request " + std::to_string(error.requestCode) + "." +
           std::to_string(error.minorCode) + ")";
}

}  // namespace

X11PowerControl::X11PowerControl(const std::string& displayName, std::shared_ptr<ScreenLocker> locker)
    : locker_(std::move(locker)), connection_(X11Connection::open(displayName)) {
    Display* display = connection_.display();
    int eventBase = 0;
    int errorBase = 0;
    hasDPMS_ = DPMSQueryExtension(display, &eventBase, &errorBase) && DPMSCapable(display);
    int major = 0;
    int minor = 0;
    hasSuspend_ = XScreenSaverQueryExtension(display, &eventBase, &errorBase) &&
                  XScreenSaverQueryVersion(display, &major, &minor) && (major > 1 || (major == 1 && minor >= 1));
}

void X11PowerControl::wakeDisplay() {
    std::lock_guard lock(mutex_);
    Display* display = connection_.display();
    X11ErrorTrap trap(display);
    XResetScreenSaver(display);
    if (hasDPMS_) DPMSForceLevel(display, DPMSModeOn);
    if (auto error = trap.check()) throw PowerControlError(PowerControlError::Kind::requestFailed, errorDetail(*error));
}

std::uint32_t X11PowerControl::beginDisplaySleepHold() {
    std::lock_guard lock(mutex_);
    if (!hasSuspend_) return 0;
    if (holds_.empty()) {
        Display* display = connection_.display();
        X11ErrorTrap trap(display);
        XScreenSaverSuspend(display, True);
        if (trap.check()) return 0;
    }
    std::uint32_t id = nextHoldID_++;
    if (id == 0) id = nextHoldID_++;
    holds_.insert(id);
    return id;
}

void X11PowerControl::endDisplaySleepHold(std::uint32_t holdID) {
    std::lock_guard lock(mutex_);
    if (holds_.erase(holdID) == 0 || !holds_.empty()) return;
    Display* display = connection_.display();
    X11ErrorTrap trap(display);
    XScreenSaverSuspend(display, False);
    trap.check();
}

std::size_t X11PowerControl::activeHoldCount() const {
    std::lock_guard lock(mutex_);
    return holds_.size();
}

std::optional<int> X11PowerControl::lockScreen() {
    if (!locker_) return std::nullopt;
    return locker_->lock();
}

void X11PowerControl::sleepDisplays() {
    std::lock_guard lock(mutex_);
    if (!hasDPMS_)
        throw PowerControlError(PowerControlError::Kind::displayPowerUnavailable, "the X server has no DPMS");
    Display* display = connection_.display();
    CARD16 level = 0;
    BOOL enabled = False;
    if (!DPMSInfo(display, &level, &enabled) || !enabled)
        throw PowerControlError(PowerControlError::Kind::displayPowerUnavailable, "DPMS is turned off");
    X11ErrorTrap trap(display);
    DPMSForceLevel(display, DPMSModeOff);
    if (auto error = trap.check()) throw PowerControlError(PowerControlError::Kind::requestFailed, errorDetail(*error));
}

}  // namespace Platform
