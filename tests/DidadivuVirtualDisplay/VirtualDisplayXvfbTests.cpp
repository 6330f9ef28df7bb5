/*
 * Runs the real Ghostpane against a test X server and checks the monitors that appear there. A
 * request goes from the controller through the manager to a Ghostpane process, and the identifiers
 * come back as return values, event lines and change callbacks. These are compared with what the
 * server itself reports. DISPLAY must be set before the manager starts Ghostpane, and the manager
 * must go before the server does. Removal happens in another process, so it is polled with a
 * generous limit.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "DidadivuVirtualDisplay/VirtualDisplayController.h"
#include "Ghostpane/XServerFixture.h"
#include "Platform/RandrDisplaySource.h"
#include "VirtualDisplayTestSupport.h"

using namespace DidadivuVirtualDisplay;
using namespace VirtualDisplayTesting;
using namespace std::chrono_literals;

namespace {

// The real Ghostpane on the test X server (":99"), found and started by the
// manager as the host does.
class VirtualDisplaysOnXvfb : public GhostpaneTesting::XServerFixture {
protected:
    // The base class comes first because displayName() is needed below. When it skips the test,
    // the pointers stay null; TearDown still runs then, and resetting a null pointer does nothing.
    void SetUp() override {
        XServerFixture::SetUp();
        if (IsSkipped()) return;
        ::setenv("DISPLAY", displayName().c_str(), 1);  // Ghostpane inherits it
        source_ = std::make_unique<Platform::RandrDisplaySource>(displayName());
        VirtualDisplayManagerOptions options;
        options.helperPath = GHOSTPANE_EXECUTABLE;
        options.stateFolder = folder_.path();
        manager_ = std::make_unique<VirtualDisplayManager>(options);
    }
    void TearDown() override {
        // Destroying the manager ends Ghostpane, which still needs the X server to take its
        // monitors away, so the server must go last.
        manager_.reset();
        XServerFixture::TearDown();
    }

    std::vector<std::string> virtualMonitorNames() const {
        std::vector<std::string> names;
        for (const auto& m : monitors()) {
            // Both conditions must hold: a virtual monitor has no output attached, and its name
            // starts with the common prefix followed by its index.
            if (m.outputs == 0 && m.name.starts_with("Didadivu Virtual Display ")) names.push_back(m.name);
        }
        return names;
    }

    // Declared before the manager so that it is destroyed after it; the manager keeps its state
    // files in this folder.
    TemporaryFolder folder_;
    std::unique_ptr<Platform::RandrDisplaySource> source_;
    std::unique_ptr<VirtualDisplayManager> manager_;
};

TEST_F(VirtualDisplaysOnXvfb, TwoDisplaysAppearAndZeroRemovesThem) {
    CapturedLines lines;
    VirtualDisplayController controller(*manager_, *source_, lines.printer());
    // Guards changes, so the callback may append from whatever thread the controller calls it on.
    std::mutex mutex;
    std::vector<std::vector<std::uint32_t>> changes;
    controller.setOnChanged([&](const std::vector<std::uint32_t>& ids) {
        std::lock_guard lock(mutex);
        changes.push_back(ids);
    });
    // Taken before any virtual display exists, as the baseline for the sizes and for the later
    // check that the physical list is unchanged.
    const auto physical = controller.physicalDisplayBounds();
    ASSERT_FALSE(physical.empty());

    controller.apply(2);
    // The results are read after this returns, so the checks don't depend on whether apply
    // finishes the work itself.
    controller.waitUntilIdle();

    // A display's identifier is the X atom of its monitor name. The server hands out atom numbers
    // at run time, so the expected values are looked up here instead of being written down.
    const auto first = static_cast<std::uint32_t>(atom("Didadivu Virtual Display 0"));
    const auto second = static_cast<std::uint32_t>(atom("Didadivu Virtual Display 1"));
    const auto ids = std::to_string(first) + "," + std::to_string(second);
    // Exactly one line for the whole change, with both numbers as strings: atoms 70 and 71 would
    // give "display_ids":"70,71".
    ASSERT_EQ(lines.lines(), std::vector<std::string>{R"({"event":"didadivu_virtual_displays_changed","count":"2",)"
                                                      R"("display_ids":")" +
                                                      ids + R"("})"});
    EXPECT_EQ(manager_->activeVirtualDisplayIDs(), (std::vector<std::uint32_t>{first, second}));
    {
        std::lock_guard lock(mutex);
        // One callback carries both identifiers; there is no separate call per display.
        EXPECT_EQ(changes, (std::vector<std::vector<std::uint32_t>>{{first, second}}));
    }

    // Both monitors exist, the first sized like the leftmost physical display
    // and the second, beyond the physical ones, 1920x1080.
    const auto zero = monitorNamed("Didadivu Virtual Display 0");
    const auto one = monitorNamed("Didadivu Virtual Display 1");
    // Both are dereferenced below, so a missing monitor must stop the test here.
    ASSERT_TRUE(zero && one);
    EXPECT_EQ(zero->width, physical[0].width);
    EXPECT_EQ(zero->height, physical[0].height);
    const VirtualDisplaySize expectedSecond = physical.size() > 1
                                                  ? VirtualDisplaySize(physical[1].width, physical[1].height)
                                                  : VirtualDisplaySize(1920, 1080);
    EXPECT_EQ(VirtualDisplaySize(one->width, one->height), expectedSecond);
    EXPECT_EQ(controller.physicalDisplayBounds(), physical) << "virtual displays are not physical ones";

    controller.apply(0);
    controller.waitUntilIdle();
    EXPECT_EQ(lines.lines().back(), R"({"event":"didadivu_virtual_displays_removed"})");
    EXPECT_TRUE(manager_->activeVirtualDisplayIDs().empty());
    EXPECT_TRUE(eventually([&] { return virtualMonitorNames().empty(); }, 10s)) << "monitors are gone";
    // Taking the monitors away also has to bring the framebuffer back to its first size, not leave
    // the room added for them.
    EXPECT_TRUE(eventually([&] { return framebuffer() == initialFramebuffer_; }, 10s));
    EXPECT_TRUE(std::filesystem::is_empty(folder_.path())) << "no state file left";
}

TEST_F(VirtualDisplaysOnXvfb, ManagerGoingAwayLeavesNoMonitorBehind) {
    const auto ids = manager_->createVirtualDisplays({{1280, 720}});
    ASSERT_EQ(ids.size(), 1u);
    // No polling is needed here: the call above returned an identifier, so the monitor already
    // exists.
    EXPECT_EQ(virtualMonitorNames(), std::vector<std::string>{"Didadivu Virtual Display 0"});
    // Ends Ghostpane through the destructor alone, without destroyVirtualDisplays; the reset in
    // TearDown then finds nothing to do.
    manager_.reset();
    EXPECT_TRUE(eventually([&] { return virtualMonitorNames().empty(); }, 10s));
}

}  // namespace
