/*
 * Runs the input sink against a display that cannot be opened and the focus probe against a bus
 * address that does not exist. Both objects must still construct, and their queries must answer
 * false or nullopt rather than throw.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "Platform/AtspiTextFocusProbe.h"
#include "Platform/X11InputSink.h"
#include "fakes/ManualClock.h"

namespace Platform {
namespace {

// A display name no server answers on.
constexpr const char* absentDisplay = ":4711";

TEST(X11InputSinkTest, WithoutADisplayEveryOperationIsANoOp) {
    auto clock = std::make_shared<Fakes::ManualClock>();
    X11InputSink sink(absentDisplay, clock);
    EXPECT_FALSE(sink.isInjectionAvailable());
    EXPECT_EQ(sink.mainScreenFrame(), std::nullopt);
    EXPECT_EQ(sink.pointerPosition(), std::nullopt);
    sink.movePointer(1, 2);
    sink.pressButton(1, true);
    EXPECT_FALSE(sink.pressKey(0x61, true));
    EXPECT_FALSE(sink.typeKeysym(0x61));
    sink.flush();
    // Steps the manual clock by one whole reopenInterval with no real waiting; the answer must
    // stay false because the display is still absent.
    clock->advance(X11InputSink::reopenInterval);
    EXPECT_FALSE(sink.isInjectionAvailable());
}

TEST(AtspiTextFocusProbeTest, WithoutAnAccessibilityBusNothingIsFocused) {
    AtspiTextFocusProbe probe("unix:path=/nonexistent/didadivu-test-bus");
    if (std::getenv("AT_SPI_BUS_ADDRESS")) GTEST_SKIP() << "AT_SPI_BUS_ADDRESS names a bus";
    EXPECT_FALSE(probe.isTextInputFocused());
}

}  // namespace
}  // namespace Platform
