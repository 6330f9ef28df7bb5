#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "Platform/PowerControl.h"
#include "Platform/ScreenLocker.h"
#include "Platform/X11Connection.h"

namespace Platform {

// Display power on X11: wake through XResetScreenSaver and DPMS "on" when the
// server has DPMS, the idle hold through XScreenSaverSuspend (the server
// releases it when this connection closes), display sleep through DPMS "off".
// The session lock goes to the ScreenLocker. One connection of its own,
// guarded by a lock.
class X11PowerControl final : public PowerControl {
public:
    // Opens `displayName` ($DISPLAY when empty). Throws X11ConnectionError.
    X11PowerControl(const std::string& displayName, std::shared_ptr<ScreenLocker> locker);

    void wakeDisplay() override;
    std::uint32_t beginDisplaySleepHold() override;
    void endDisplaySleepHold(std::uint32_t holdID) override;
    std::optional<int> lockScreen() override;
    void sleepDisplays() override;

    bool hasDisplayPowerManagement() const { return hasDPMS_; }
    bool hasScreenSaverSuspend() const { return hasSuspend_; }
    // Holds that are in force now.
    std::size_t activeHoldCount() const;

private:
    std::shared_ptr<ScreenLocker> locker_;
    mutable std::mutex mutex_;
    X11Connection connection_;
    bool hasDPMS_ = false;
    bool hasSuspend_ = false;
    std::set<std::uint32_t> holds_;
    std::uint32_t nextHoldID_ = 1;
};

}  // namespace Platform
