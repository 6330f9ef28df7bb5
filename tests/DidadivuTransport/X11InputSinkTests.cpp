/*
 * Runs the input sink, the injector on top of it and the text focus probe against a display or bus
 * that is not there. Each must then answer with false or nothing and let the caller carry on. The
 * sink reads time from a manual clock, so its reopening interval passes without waiting, and the
 * injector's log goes to a temporary file that is read back and compared exactly.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "DidadivuDiagnostics/LineWriter.h"
#include "DidadivuTransport/AtspiTextFocusProbe.h"
#include "DidadivuTransport/InputInjector.h"
#include "DidadivuTransport/X11InputSink.h"
#include "fakes/FakeTextFocusProbe.h"
#include "fakes/ManualClock.h"

namespace DidadivuTransport {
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
    // Makes a new attempt to open the display due; the sink must still be unavailable after it.
    clock->advance(X11InputSink::reopenInterval);
    EXPECT_FALSE(sink.isInjectionAvailable());
}

TEST(X11InputSinkTest, NoDisplayGivesOneBlockedLineForAStreamOfEvents) {
    std::FILE* file = std::tmpfile();
    {
        // The inner scope destroys the injector and the writer before the file is rewound and
        // read.
        DidadivuDiagnostics::LineWriter writer(file);
        InputInjector injector(std::make_shared<X11InputSink>(absentDisplay, std::make_shared<Fakes::ManualClock>()),
                               std::make_shared<Fakes::FakeTextFocusProbe>(), writer);
        // Fifty blocked moves must leave a single line, or a steady stream of pointer events would
        // flood the log.
        for (int i = 0; i < 50; ++i) {
            InputEvent e;
            e.eventType = DidadivuProtocol::InputEventType::mouseMove;
            e.x = 0.5;
            e.y = 0.5;
            injector.injectEvent(e);
        }
        // Asking for the permission reports the missing display as well, and adds no line of its
        // own to the log.
        EXPECT_FALSE(injector.checkAccessibilityPermission());
    }
    std::rewind(file);
    char buffer[512] = {};
    std::string all;
    while (std::fgets(buffer, sizeof buffer, file)) all += buffer;
    std::fclose(file);
    EXPECT_EQ(all,
              "{\"event\":\"didadivu_input_injection_blocked\",\"operation\":\"mouse_move\","
              "\"reason\":\"accessibility_permission_missing\"}\n");
}

TEST(AtspiTextFocusProbeTest, WithoutAnAccessibilityBusNothingIsFocused) {
    AtspiTextFocusProbe probe("unix:path=/nonexistent/didadivu-test-bus");
    // With this variable set a real bus could be reached and the answer would depend on the
    // desktop, so the test is skipped.
    if (std::getenv("AT_SPI_BUS_ADDRESS")) GTEST_SKIP() << "AT_SPI_BUS_ADDRESS names a bus";
    EXPECT_FALSE(probe.isTextInputFocused());
}

}  // namespace
}  // namespace DidadivuTransport
