// A private Xvfb that goes away while the input sink uses it: the process
// must live on and the sink must report injection unavailable rather than
// act on a lost connection.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "Platform/PrivateXvfb.h"
#include "Platform/X11InputSink.h"
#include "fakes/ManualClock.h"

namespace Platform {
namespace {

using namespace std::chrono_literals;
using PlatformTesting::PrivateXvfb;

TEST(X11ConnectionLossTest, InputSinkOutlivesItsServer) {
    if (std::system("command -v Xvfb >/dev/null 2>&1") != 0) GTEST_SKIP() << "Xvfb is not installed";
    PrivateXvfb server;
    if (server.name().empty()) GTEST_SKIP() << "Xvfb did not start";

    auto clock = std::make_shared<Fakes::ManualClock>();
    X11InputSink sink(server.name(), clock);
    ASSERT_TRUE(sink.isInjectionAvailable());

    server.stop();
    std::this_thread::sleep_for(100ms);
    sink.movePointer(10, 10);
    sink.typeKeysym(0x01000000 + 0x1F600);
    sink.flush();
    EXPECT_FALSE(sink.isInjectionAvailable());
    clock->advance(X11InputSink::reopenInterval);
    EXPECT_FALSE(sink.isInjectionAvailable());
}

}  // namespace
}  // namespace Platform
