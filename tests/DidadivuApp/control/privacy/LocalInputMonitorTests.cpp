/*
 * Drives the local input monitor with a fake event source and checks which events reach its
 * callback and when the source is started and stopped. An emitted event travels through the
 * handler that the monitor gave to start() and, if it counts as local input, on to the callback.
 * The monitor owns the source, so the tests keep a plain reference or an outside flag to observe
 * it.
 */
#include "fakes/FakeRawInputEventSource.h"

#include "DidadivuApp/control/privacy/LocalInputMonitor.h"

#include <gtest/gtest.h>

#include <memory>

#undef emit  // Qt's keyword macro; the fake's emit() is meant here

namespace {

using DidadivuApp::Privacy::LocalInputMonitor;
using Platform::RawInputEvent;

class CountingFakeSource final : public Platform::RawInputEventSource {
public:
    void start(Handler handler) override {
        ++starts;
        fake.start(std::move(handler));
    }
    void stop() override {
        ++stops;
        // Set through a pointer because the source is destroyed together with its monitor, when
        // its own counters can no longer be read.
        if (stopped) *stopped = true;
        fake.stop();
    }
    Fakes::FakeRawInputEventSource fake;
    int starts = 0;
    int stops = 0;
    bool* stopped = nullptr;
};

TEST(LocalInputMonitor, ReportsEachPhysicalEventAndNoInjectedOne) {
    auto owned = std::make_unique<CountingFakeSource>();
    // Taken before the move; it stays valid as long as the monitor keeps the source alive.
    CountingFakeSource& source = *owned;
    LocalInputMonitor monitor(std::move(owned));
    int reports = 0;
    monitor.setOnLocalInput([&] { ++reports; });

    source.fake.emit({RawInputEvent::Kind::motion, 0, 6, false});
    EXPECT_EQ(reports, 0) << "not armed yet";
    ASSERT_FALSE(monitor.arm().has_value());
    for (auto kind : {RawInputEvent::Kind::keyPress, RawInputEvent::Kind::keyRelease, RawInputEvent::Kind::buttonPress,
                      RawInputEvent::Kind::buttonRelease, RawInputEvent::Kind::motion}) {
        // The last field marks the event as injected. Each of the five kinds is sent once injected
        // and once physical, so exactly five reports are expected.
        source.fake.emit({kind, 1, 11, true});
        source.fake.emit({kind, 1, 6, false});
    }
    EXPECT_EQ(reports, 5);
    monitor.disarm();
    source.fake.emit({RawInputEvent::Kind::motion, 0, 6, false});
    EXPECT_EQ(reports, 5);
}

TEST(LocalInputMonitor, ArmingAndDisarmingTwiceChangesNothingAndArmingAgainStartsAfresh) {
    auto owned = std::make_unique<CountingFakeSource>();
    CountingFakeSource& source = *owned;
    LocalInputMonitor monitor(std::move(owned));
    monitor.disarm();
    // Disarming a monitor that was never armed doesn't reach the source.
    EXPECT_EQ(source.stops, 0);
    ASSERT_FALSE(monitor.arm().has_value());
    ASSERT_FALSE(monitor.arm().has_value());
    EXPECT_EQ(source.starts, 1);
    monitor.disarm();
    monitor.disarm();
    EXPECT_EQ(source.stops, 1);
    EXPECT_FALSE(monitor.isArmed());
    ASSERT_FALSE(monitor.arm().has_value());
    EXPECT_EQ(source.starts, 2);
    EXPECT_TRUE(source.fake.isStarted());
}

TEST(LocalInputMonitor, ReleasingAnArmedMonitorStopsItsSource) {
    // Declared before the monitor so that it outlives the source that writes to it.
    bool stopped = false;
    auto owned = std::make_unique<CountingFakeSource>();
    owned->stopped = &stopped;
    auto monitor = std::make_unique<LocalInputMonitor>(std::move(owned));
    ASSERT_FALSE(monitor->arm().has_value());
    EXPECT_FALSE(stopped);
    monitor.reset();
    EXPECT_TRUE(stopped);
}

}  // namespace
