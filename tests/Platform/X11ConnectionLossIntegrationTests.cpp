// A private Xvfb that goes away while the raw-input monitor and the
// clipboard use it: the process must live on and the services must report
// nothing rather than stale answers.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/PrivateXvfb.h"
#include "Platform/X11Clipboard.h"
#include "Platform/X11Connection.h"
#include "Platform/X11ConnectionLoss.h"
#include "Platform/X11RawInputMonitor.h"
#include "Platform/X11WatchedConnection.h"

namespace Platform {
namespace {

using namespace std::chrono_literals;
using PlatformTesting::PrivateXvfb;

TEST(X11ConnectionLossTest, ServicesOutliveTheirServer) {
    if (std::system("command -v Xvfb >/dev/null 2>&1") != 0) GTEST_SKIP() << "Xvfb is not installed";
    PrivateXvfb server;
    if (server.name().empty()) GTEST_SKIP() << "Xvfb did not start";

    X11RawInputMonitor monitor(server.name());
    monitor.start([](const RawInputEvent&) {});
    X11Clipboard clipboard(server.name());
    clipboard.setText("before");
    ASSERT_EQ(clipboard.readText(), "before");

    server.stop();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(clipboard.readText(), std::nullopt);
    clipboard.setText("after");
    monitor.stop();
}

std::size_t openDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

TEST(X11ConnectionLossTest, LostConnectionsAreReportedOnceAndClosed) {
    if (std::system("command -v Xvfb >/dev/null 2>&1") != 0) GTEST_SKIP() << "Xvfb is not installed";
    std::mutex mutex;
    std::vector<std::string> reported;
    X11ConnectionLoss::setHandler([&](const std::string& name) {
        std::lock_guard lock(mutex);
        reported.push_back(name);
    });
    const std::size_t before = openDescriptors();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        PrivateXvfb server;
        if (server.name().empty()) GTEST_SKIP() << "Xvfb did not start";
        {
            auto plain = X11Connection::open(server.name());
            auto watched = X11WatchedConnection::open(server.name());
            server.stop();
            // Both meet the loss on their next round trip, and the process lives on.
            XSync(plain.display(), False);
            XSync(watched->display(), False);
            XSync(plain.display(), False);
            EXPECT_TRUE(plain.isLost());
            EXPECT_TRUE(watched->isLost());
        }
        std::lock_guard lock(mutex);
        EXPECT_EQ(reported.size(), std::size_t(2 * (round + 1)));
        if (reported.size() >= 2) {
            EXPECT_EQ(reported[reported.size() - 1], server.name());
            EXPECT_EQ(reported[reported.size() - 2], server.name());
        }
    }
    X11ConnectionLoss::setHandler({});
    // No descriptor is left behind by the lost connections.
    EXPECT_EQ(openDescriptors(), before);
}

}  // namespace
}  // namespace Platform
