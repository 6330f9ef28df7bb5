/*
 * Drives the virtual display controller against a scripted Ghostpane and a fake list of displays.
 * A requested count passes from apply through the manager to the script, which writes identifiers
 * to a state file; the outcome comes back as an event line and, when the set changed, as a
 * callback. The work is queued, so each test calls waitUntilIdle before reading results.
 * Identifiers begin with the number of the start, which shows whether a running program was kept
 * or replaced.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "DidadivuVirtualDisplay/VirtualDisplayController.h"
#include "VirtualDisplayTestSupport.h"
#include "fakes/FakeDisplaySource.h"

using namespace DidadivuVirtualDisplay;
using namespace VirtualDisplayTesting;
using namespace std::chrono_literals;

namespace {

// A controller over a fake Ghostpane and a fake display list, recording its
// event lines and callbacks.
class ControllerHarness {
public:
    // Builds the whole chain and registers both callbacks before a test can call apply, so no
    // outcome goes unrecorded. The default is a single 1920x1080 display.
    explicit ControllerHarness(
        const std::string& ghostpaneBody,
        std::vector<Platform::DisplayInfo> physical = {Fakes::fakeDisplay(100, {0, 0, 1920, 1080}, true)})
        : fake_(ghostpaneBody),
          displays_(std::move(physical)),
          manager_(options(fake_)),
          controller_(manager_, displays_, lines_.printer()) {
        // Callbacks may arrive while the test is running, so the recorded values are written and
        // read under the mutex.
        controller_.setOnChanged([this](const std::vector<std::uint32_t>& ids) {
            std::lock_guard lock(mutex_);
            changes_.push_back(ids);
        });
        controller_.setOnFailed([this](std::int64_t requested, const std::string& message) {
            std::lock_guard lock(mutex_);
            failures_.emplace_back(requested, message);
        });
    }

    // Static because it runs in the initializer list while the harness is only partly built; it
    // uses nothing but its argument.
    static VirtualDisplayManagerOptions options(const FakeGhostpane& fake) {
        VirtualDisplayManagerOptions options;
        options.helperPath = fake.script();
        options.stateFolder = fake.stateFolder();
        return options;
    }

    // Returns a copy, so the caller can inspect it without holding the lock.
    std::vector<std::vector<std::uint32_t>> changes() {
        std::lock_guard lock(mutex_);
        return changes_;
    }
    std::vector<std::pair<std::int64_t, std::string>> failures() {
        std::lock_guard lock(mutex_);
        return failures_;
    }

    // Members are initialised in the order declared here. The manager's options come from the fake
    // program, and the controller is given the manager, the displays and the lines, so it has to
    // follow all of them.
    FakeGhostpane fake_;
    Fakes::FakeDisplaySource displays_;
    VirtualDisplayManager manager_;
    CapturedLines lines_;
    VirtualDisplayController controller_;

private:
    std::mutex mutex_;
    std::vector<std::vector<std::uint32_t>> changes_;
    std::vector<std::pair<std::int64_t, std::string>> failures_;
};

// Each start reports identifiers <start>1, <start>2, ... for its count.
const std::string countingGhostpane =
    "count=$(sed -n 2p \"$dir/args\")\n"
    "ids=''; i=1; while [ $i -le $count ]; do ids=\"$ids${start}$i\\n\"; i=$((i+1)); done\n"
    "write_state \"$ids\"\n" +
    std::string(FakeGhostpane::stayAlive);

// Both values are quoted strings in the event, the identifiers joined by commas; for no displays
// the count is "0" and the list is empty.
std::string changedLine(const std::string& count, const std::string& ids) {
    return R"({"event":"didadivu_virtual_displays_changed","count":")" + count + R"(","display_ids":")" + ids + R"("})";
}
const std::string removedLine = R"({"event":"didadivu_virtual_displays_removed"})";

TEST(VirtualDisplayController, SizesFollowThePhysicalDisplaysFromLeftToRight) {
    struct Case {
        const char* name;
        std::vector<Platform::DisplayInfo> physical;
        std::int64_t count;
        std::vector<VirtualDisplaySize> expected;
    };
    // Sizes are taken in order of the left edge, so x = -1920 comes before x = 0, and equal edges
    // keep the order of the list. Too few displays are made up with 1920x1080, which also stands
    // in for the display of zero width.
    const Case cases[] = {
        {"left one first",
         {Fakes::fakeDisplay(1, {0, 0, 1512, 982}), Fakes::fakeDisplay(2, {-1920, 0, 1920, 1080})},
         2,
         {{1920, 1080}, {1512, 982}}},
        {"padded with 1920x1080",
         {Fakes::fakeDisplay(1, {0, 0, 1512, 982})},
         3,
         {{1512, 982}, {1920, 1080}, {1920, 1080}}},
        {"no displays", {}, 2, {{1920, 1080}, {1920, 1080}}},
        {"equal x keeps list order",
         {Fakes::fakeDisplay(1, {0, 0, 800, 600}), Fakes::fakeDisplay(2, {0, 600, 1024, 768})},
         2,
         {{800, 600}, {1024, 768}}},
        {"empty rectangle", {Fakes::fakeDisplay(1, {0, 0, 0, 600})}, 1, {{1920, 1080}}},
        {"none wanted", {Fakes::fakeDisplay(1, {0, 0, 800, 600})}, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The sizes are worked out without calling apply, so the program body can be empty.
        ControllerHarness harness("", c.physical);
        EXPECT_EQ(harness.controller_.sizesMatchingPhysicalDisplays(c.count), c.expected);
    }
}

TEST(VirtualDisplayController, CreatesReportsAndLeavesTheVirtualDisplaysOutOfTheSizes) {
    ControllerHarness harness(
        countingGhostpane, {Fakes::fakeDisplay(1, {0, 0, 1512, 982}), Fakes::fakeDisplay(2, {-1920, 0, 1920, 1080})});
    harness.controller_.apply(2);
    harness.controller_.waitUntilIdle();
    EXPECT_EQ(harness.lines_.lines(), std::vector<std::string>{changedLine("2", "11,12")});
    EXPECT_EQ(harness.changes(), (std::vector<std::vector<std::uint32_t>>{{11, 12}}));
    // The sizes reach the program from left to right, although the display at x = -1920 is second
    // in the list.
    EXPECT_EQ(harness.fake_.lastArguments()[3], "1920x1080,1512x982");

    // The virtual displays now show up in the display list; they are not
    // physical displays.
    auto withVirtual = harness.displays_.displays();
    withVirtual.push_back(Fakes::fakeDisplay(11, {-3840, 0, 640, 480}));
    withVirtual.push_back(Fakes::fakeDisplay(12, {3000, 0, 640, 480}));
    harness.displays_.setDisplays(withVirtual);
    // The controller leaves out the identifiers it created itself. Otherwise display 11, at x =
    // -3840, would come first here and its 640x480 would be copied into the next set of virtual
    // displays.
    EXPECT_EQ(harness.controller_.physicalDisplayBounds(),
              (std::vector<Platform::DisplayRect>{{-1920, 0, 1920, 1080}, {0, 0, 1512, 982}}));
}

TEST(VirtualDisplayController, EqualCountKeepsTheRunningGhostpane) {
    ControllerHarness harness(countingGhostpane);
    harness.controller_.apply(2);
    harness.controller_.waitUntilIdle();
    // A change of the physical displays alone does not restart the program; only a different count
    // does.
    harness.displays_.setDisplays({Fakes::fakeDisplay(7, {0, 0, 640, 480})});  // changed meanwhile
    harness.controller_.apply(2);
    harness.controller_.waitUntilIdle();

    // The second request is still answered with a line of its own, repeating the identifiers in
    // use.
    EXPECT_EQ(harness.lines_.lines(), (std::vector<std::string>{changedLine("2", "11,12"), changedLine("2", "11,12")}));
    EXPECT_EQ(harness.changes().size(), 1u) << "no callback for an unchanged set";
    EXPECT_EQ(harness.fake_.starts().size(), 1u);
    EXPECT_TRUE(harness.fake_.terminated().empty());
}

TEST(VirtualDisplayController, OtherCountReplacesTheRunningGhostpane) {
    ControllerHarness harness(countingGhostpane);
    harness.controller_.apply(2);
    // Queued without waiting for the first request. Both are still carried out in order, and
    // neither is merged into the other.
    harness.controller_.apply(1);
    harness.controller_.waitUntilIdle();
    // The identifier 21 comes from the second start; keeping part of the first set would have
    // given 11.
    EXPECT_EQ(harness.lines_.lines(), (std::vector<std::string>{changedLine("2", "11,12"), changedLine("1", "21")}));
    EXPECT_EQ(harness.changes(), (std::vector<std::vector<std::uint32_t>>{{11, 12}, {21}}));
    EXPECT_EQ(harness.fake_.starts().size(), 2u);
    // The old program notes its end on its own time, so this is polled and not checked once.
    EXPECT_TRUE(eventually([&] { return harness.fake_.terminated().size() == 1; })) << "the first one was ended";
}

TEST(VirtualDisplayController, CommandsTwoThenZeroApplyInOrder) {
    ControllerHarness harness(countingGhostpane);
    harness.controller_.apply(2);
    harness.controller_.apply(0);
    // The repeated zero finds nothing left to remove.
    harness.controller_.apply(0);
    harness.controller_.waitUntilIdle();
    // Three requests give three lines: the first zero ends the displays and prints the removal
    // line, the second finds none and reports a count of 0.
    EXPECT_EQ(harness.lines_.lines(),
              (std::vector<std::string>{changedLine("2", "11,12"), removedLine, changedLine("0", "")}));
    // Only the first zero changes the set, so the callback sees the empty list once.
    EXPECT_EQ(harness.changes(), (std::vector<std::vector<std::uint32_t>>{{11, 12}, {}}));
    EXPECT_TRUE(eventually([&] { return harness.fake_.terminated().size() == 1; }));
    EXPECT_TRUE(harness.manager_.activeVirtualDisplayIDs().empty());
}

TEST(VirtualDisplayController, ZeroWithoutVirtualDisplaysOnlyReports) {
    ControllerHarness harness(countingGhostpane);
    harness.controller_.apply(0);
    harness.controller_.waitUntilIdle();
    // With nothing to remove there is no removal line, no callback and no program start, just the
    // report of the count.
    EXPECT_EQ(harness.lines_.lines(), std::vector<std::string>{changedLine("0", "")});
    EXPECT_TRUE(harness.changes().empty());
    EXPECT_TRUE(harness.fake_.starts().empty());
}

TEST(VirtualDisplayController, FailuresAreReportedWithTheErrorText) {
    struct Case {
        const char* name;
        std::optional<std::string> body;  // none: no program at all
        std::string message;
    };
    const Case cases[] = {
        {"program missing", std::nullopt, "Ghostpane executable not found"},
        {"program exits", "write_state ''\nexit 1", "Ghostpane terminated unexpectedly (status 1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerHarness harness(c.body.value_or(""));
        // The harness needs a script to be built, so the program is deleted afterwards to make it
        // missing.
        if (!c.body) std::filesystem::remove(harness.fake_.script());
        harness.controller_.apply(2);
        harness.controller_.waitUntilIdle();
        EXPECT_EQ(
            harness.lines_.lines(),
            std::vector<std::string>{R"({"event":"didadivu_virtual_displays_failed","requested":"2","message":")" +
                                     c.message + R"("})"});
        // A failure reaches the callback with the requested count and the same text as the event
        // line.
        EXPECT_EQ(harness.failures(), (std::vector<std::pair<std::int64_t, std::string>>{{2, c.message}}));
        EXPECT_TRUE(harness.changes().empty());
    }
}

TEST(VirtualDisplayController, GhostpaneThatDiedIsNoticedBeforeCounting) {
    // The program reports two displays, lives for a fifth of a second and then exits with status
    // 0, so the request succeeds before the program dies.
    ControllerHarness harness("write_state \"${start}1\\n${start}2\"\nsleep 0.2\nexit 0");
    harness.controller_.apply(2);
    harness.controller_.waitUntilIdle();
    // The second request must wait until the manager has dropped the dead identifiers; before that
    // a count of 2 would equal the current set and nothing would be started.
    EXPECT_TRUE(eventually([&] { return harness.manager_.activeVirtualDisplayIDs().empty(); }));
    harness.controller_.apply(2);
    harness.controller_.waitUntilIdle();
    // Both requests ask for 2, yet the second gives 21 and 22, so the comparison was made with an
    // empty set and not with the dead program's displays.
    EXPECT_EQ(harness.lines_.lines(), (std::vector<std::string>{changedLine("2", "11,12"), changedLine("2", "21,22")}));
    EXPECT_EQ(harness.fake_.starts().size(), 2u) << "a new Ghostpane, not the dead one's identifiers";
}

}  // namespace
