#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "Support/WakeSignal.h"

using namespace std::chrono_literals;

namespace {

// Long enough that a wait ending by its time-out shows up as a failure (the
// wait reports false), never as a slow pass.
constexpr auto never = std::chrono::hours(1);

TEST(WakeSignal, ANotifyBeforeTheWaitIsKeptAndEndsTheWaitAtOnce) {
    Support::WakeSignal signal;
    signal.notify();
    EXPECT_TRUE(signal.waitFor(never));
}

TEST(WakeSignal, TheWaitClearsTheNotificationAndSeveralNotifiesCountAsOne) {
    Support::WakeSignal signal;
    signal.notify();
    signal.notify();
    EXPECT_TRUE(signal.waitFor(never));
    EXPECT_FALSE(signal.waitFor(0s));
    signal.notify();
    EXPECT_TRUE(signal.waitFor(0s));
}

TEST(WakeSignal, AWaitWithoutNotifyEndsByItsTimeOut) {
    Support::WakeSignal signal;
    EXPECT_FALSE(signal.waitFor(0s));
    EXPECT_FALSE(signal.waitFor(-5ms));
    EXPECT_FALSE(signal.waitFor(1ms));
}

// Whether the notify lands before the waiter blocks or while it blocks, the
// waiter wakes: the notification is never lost between the two.
TEST(WakeSignal, ANotifyFromAnotherThreadWakesTheWaiter) {
    for (int round = 0; round < 200; ++round) {
        Support::WakeSignal signal;
        auto waited = std::async(std::launch::async, [&] { return signal.waitFor(never); });
        if (round % 2 == 0) std::this_thread::yield();
        signal.notify();
        EXPECT_TRUE(waited.get());
    }
}

}  // namespace
