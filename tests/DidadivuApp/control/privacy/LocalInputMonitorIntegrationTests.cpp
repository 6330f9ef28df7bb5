// The local input monitor on the XInput2 raw-event monitor of an X server of
// the test's own: input synthesized through XTEST (xdotool, the host's
// injector) is seen by the raw monitor but never reported as local input.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "DidadivuApp/control/privacy/LocalInputMonitor.h"
#include "Platform/X11InputSink.h"
#include "Platform/X11RawInputMonitor.h"
#include "PrivateDesktop.h"

#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;
using AppTesting::PrivateDesktop;
using DidadivuApp::Privacy::LocalInputMonitor;
using Platform::RawInputEvent;

// Passes the real monitor's events on and counts them.
class CountingSource final : public Platform::RawInputEventSource {
public:
    explicit CountingSource(std::string display) : monitor_(std::move(display)) {}
    void start(Handler handler) override {
        monitor_.start([this, handler](const RawInputEvent& event) {
            ++seen;
            if (event.injected) ++injected;
            handler(event);
        });
    }
    void stop() override { monitor_.stop(); }

    std::atomic<int> seen{0};
    std::atomic<int> injected{0};

private:
    Platform::X11RawInputMonitor monitor_;
};

TEST(LocalInputMonitorOnX, InjectedInputNeverTripsTheMonitor) {
    PrivateDesktop desktop(false);
    if (!desktop.failure().empty()) GTEST_SKIP() << desktop.failure();
    auto owned = std::make_unique<CountingSource>(PrivateDesktop::kDisplay);
    CountingSource& source = *owned;
    LocalInputMonitor monitor(std::move(owned));
    std::atomic<int> reports{0};
    monitor.setOnLocalInput([&] { ++reports; });
    ASSERT_EQ(monitor.arm(), std::nullopt);

    Platform::X11InputSink sink(PrivateDesktop::kDisplay);
    ASSERT_TRUE(sink.isInjectionAvailable());
    sink.movePointer(100, 100);
    sink.pressButton(1, true);
    sink.pressButton(1, false);
    sink.pressKey(XK_a, true);
    sink.pressKey(XK_a, false);
    sink.flush();
    ASSERT_EQ(std::system("DISPLAY=:130 xdotool key b click 1 >/dev/null 2>&1"), 0);

    // Both injectors' events reached the raw monitor (a motion, 4 presses and
    // 4 releases), all marked injected.
    EXPECT_TRUE(GhostpaneTesting::eventually([&] { return source.seen.load() >= 9; }, 10s)) << source.seen;
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(source.injected.load(), source.seen.load());
    EXPECT_EQ(reports.load(), 0);

    monitor.disarm();
    const int seenWhenDisarmed = source.seen.load();
    ASSERT_EQ(std::system("DISPLAY=:130 xdotool key c >/dev/null 2>&1"), 0);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(source.seen.load(), seenWhenDisarmed);

    // Armed again, it watches again.
    ASSERT_EQ(monitor.arm(), std::nullopt);
    ASSERT_EQ(std::system("DISPLAY=:130 xdotool key d >/dev/null 2>&1"), 0);
    EXPECT_TRUE(GhostpaneTesting::eventually([&] { return source.seen.load() > seenWhenDisarmed; }, 10s));
    EXPECT_EQ(reports.load(), 0);
}

TEST(LocalInputMonitorOnX, AMonitorThatCannotStartSaysSoAndStaysDisarmed) {
    LocalInputMonitor monitor(std::make_unique<Platform::X11RawInputMonitor>(":13099"));
    const auto failure = monitor.arm();
    ASSERT_TRUE(failure.has_value());
    EXPECT_TRUE(failure->contains(QStringLiteral(":13099"))) << failure->toStdString();
    EXPECT_FALSE(monitor.isArmed());
    monitor.disarm();
}

}  // namespace
