#include <gtest/gtest.h>

#include <cstdlib>

#include "Platform/X11Connection.h"
#include "Platform/X11PowerControl.h"
#include "fakes/FakeToolRunner.h"

namespace {

// The X server of the test services (Xvfb: no DPMS, MIT-SCREEN-SAVER present).
// The screen lock is faked: no lock tool ever runs here.
std::unique_ptr<Platform::X11PowerControl> openPowerControl(std::shared_ptr<Fakes::FakeToolRunner> runner) {
    auto locker =
        std::make_shared<Platform::ScreenLocker>(runner, Platform::ScreenLocker::Environment{false, {"/bin"}});
    try {
        return std::make_unique<Platform::X11PowerControl>("", locker);
    } catch (const Platform::X11ConnectionError&) {
        return nullptr;
    }
}

TEST(X11PowerControlIntegration, WakeHoldAndSleepOnXvfb) {
    auto runner = std::make_shared<Fakes::FakeToolRunner>();
    auto power = openPowerControl(runner);
    if (!power) GTEST_SKIP() << "no X server on $DISPLAY (start scripts/test-services)";

    EXPECT_NO_THROW(power->wakeDisplay());

    if (power->hasScreenSaverSuspend()) {
        const auto first = power->beginDisplaySleepHold();
        const auto second = power->beginDisplaySleepHold();
        EXPECT_NE(first, 0u);
        EXPECT_NE(second, 0u);
        EXPECT_NE(first, second);
        EXPECT_EQ(power->activeHoldCount(), 2u);
        power->endDisplaySleepHold(first);
        power->endDisplaySleepHold(first);  // a second end does nothing
        EXPECT_EQ(power->activeHoldCount(), 1u);
        power->endDisplaySleepHold(second);
        EXPECT_EQ(power->activeHoldCount(), 0u);
    } else {
        EXPECT_EQ(power->beginDisplaySleepHold(), 0u);
    }

    if (!power->hasDisplayPowerManagement()) {
        try {
            power->sleepDisplays();
            ADD_FAILURE() << "sleep without DPMS must fail";
        } catch (const Platform::PowerControlError& error) {
            EXPECT_EQ(error.kind(), Platform::PowerControlError::Kind::displayPowerUnavailable);
        }
    }
    // The lock goes to the locker (faked: nothing to start).
    EXPECT_EQ(power->lockScreen(), std::nullopt);
}

}  // namespace
