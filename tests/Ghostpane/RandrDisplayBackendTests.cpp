/*
 * Drives the RandR backend directly and looks at the result through the fixture's own X
 * connection, as another client would. Displays are created to the right of the existing monitors
 * and the framebuffer grows to hold them; removal, by call or by destructor, must bring back the
 * starting state. Further tests cover displays that do not fit, leftovers of an earlier run, and a
 * framebuffer that another client has resized meanwhile.
 */
#include <gtest/gtest.h>

#include "Ghostpane/RandrDisplayBackend.h"
#include "XServerFixture.h"

namespace Ghostpane {
namespace {

using GhostpaneTesting::FramebufferState;
using GhostpaneTesting::MonitorEntry;

class GhostpaneRandrBackend : public GhostpaneTesting::XServerFixture {
protected:
    // ASSERT macros work only in functions that return void, so this one only records the failure
    // and each caller must assert the pointer before using it.
    std::unique_ptr<RandrDisplayBackend> openBackend() {
        auto backend = RandrDisplayBackend::open(displayName().c_str());
        EXPECT_TRUE(backend) << "RandR 1.5 is there, so the backend must open";
        return backend;
    }
};

TEST_F(GhostpaneRandrBackend, MonitorsGoRightOfThePhysicalOnesAndLeaveNoTrace) {
    {
        auto backend = openBackend();
        ASSERT_TRUE(backend);
        const auto first = backend->createVirtualDisplay(1920, 1080, "Didadivu Virtual Display 0", 0);
        const auto second = backend->createVirtualDisplay(1280, 720, "Didadivu Virtual Display 1", 1);
        ASSERT_TRUE(first && second);
        // The identifier is the name atom.
        EXPECT_EQ(*first, atom("Didadivu Virtual Display 0"));
        EXPECT_EQ(*second, atom("Didadivu Virtual Display 1"));
        // The fields are name, x, y, width, height, both millimetre sizes and the number of
        // outputs. The millimetres match 100 dots per inch: 1920 * 25.4 / 100 = 487.68, rounded to
        // 488. Zero outputs marks a monitor without hardware behind it.
        EXPECT_EQ(monitorNamed("Didadivu Virtual Display 0"),
                  (MonitorEntry{"Didadivu Virtual Display 0", rightEdge_, 0, 1920, 1080, 488, 274, 0}));
        EXPECT_EQ(monitorNamed("Didadivu Virtual Display 1"),
                  (MonitorEntry{"Didadivu Virtual Display 1", rightEdge_ + 1920, 0, 1280, 720, 325, 183, 0}));
        // The widths add up to 1920 + 1280 = 3200, while the heights do not add: the taller
        // display, 1080, decides. An initial framebuffer that is already larger must not shrink.
        EXPECT_EQ(framebuffer(), (FramebufferState{std::max(initialFramebuffer_.width, rightEdge_ + 3200),
                                                   std::max(initialFramebuffer_.height, 1080)}));
        backend->removeVirtualDisplays();
        expectUntouched();
        // Removing twice, and the destructor after it, change nothing.
        backend->removeVirtualDisplays();
    }
    expectUntouched();
}

TEST_F(GhostpaneRandrBackend, TheDestructorRemovesTheDisplays) {
    {
        // There is no explicit removal in this block, so the cleanup checked after it can come
        // only from the destructor.
        auto backend = openBackend();
        ASSERT_TRUE(backend);
        ASSERT_TRUE(backend->createVirtualDisplay(800, 600, "Didadivu Virtual Display 0", 0));
        EXPECT_TRUE(monitorNamed("Didadivu Virtual Display 0"));
    }
    expectUntouched();
}

TEST_F(GhostpaneRandrBackend, ADisplayBeyondTheMaximumFramebufferFailsWithoutATrace) {
    int minWidth = 0, minHeight = 0, maxWidth = 0, maxHeight = 0;
    ASSERT_TRUE(XRRGetScreenSizeRange(display_.get(), root_, &minWidth, &minHeight, &maxWidth, &maxHeight));
    auto backend = openBackend();
    ASSERT_TRUE(backend);
    // New displays start at rightEdge_, so a full maxWidth ends past the limit as soon as a
    // monitor is there. The height starts at 0 and needs the extra pixel. A failed call leaves
    // name and index free for the next try.
    EXPECT_FALSE(backend->createVirtualDisplay(maxWidth, 100, "Didadivu Virtual Display 0", 0));
    EXPECT_FALSE(backend->createVirtualDisplay(100, maxHeight + 1, "Didadivu Virtual Display 0", 0));
    EXPECT_FALSE(backend->createVirtualDisplay(40000, 100, "Didadivu Virtual Display 0", 0));
    expectUntouched();
    if (maxWidth - rightEdge_ >= 2) {
        // Fill the room to the maximum; the next one no longer fits and the
        // framebuffer stays as the first display left it.
        ASSERT_TRUE(backend->createVirtualDisplay(maxWidth - rightEdge_, 100, "Didadivu Virtual Display 0", 0));
        // With a maximum of 8192 and a right edge of 1280, the first display is 6912 wide and ends
        // exactly at 8192; one more column would need 8193.
        const auto grown = framebuffer();
        EXPECT_EQ(grown.width, maxWidth);
        EXPECT_FALSE(backend->createVirtualDisplay(1, 100, "Didadivu Virtual Display 1", 1));
        EXPECT_EQ(framebuffer(), grown);
        EXPECT_FALSE(monitorNamed("Didadivu Virtual Display 1"));
    }
    // The backend is still alive at the check below, so its destructor cannot do this in time.
    backend->removeVirtualDisplays();
    expectUntouched();
}

TEST_F(GhostpaneRandrBackend, StaleDisplaysOfAKilledRunAreRemovedAndOthersKept) {
    // Neither monitor has outputs, so only the name can tell the leftover from the foreign one.
    addMonitor("Didadivu Virtual Display 3", 0, 0, 640, 480);
    addMonitor("Someone Else's Monitor", 0, 0, 320, 200);
    auto backend = openBackend();
    ASSERT_TRUE(backend);
    EXPECT_EQ(backend->removeStaleVirtualDisplays(), std::vector<std::string>{"Didadivu Virtual Display 3"});
    EXPECT_FALSE(monitorNamed("Didadivu Virtual Display 3"));
    EXPECT_TRUE(monitorNamed("Someone Else's Monitor"));
    EXPECT_TRUE(backend->removeStaleVirtualDisplays().empty());
    // TearDown removes only monitors with the virtual display prefix, so this one has to go by
    // hand.
    deleteMonitor("Someone Else's Monitor");
    expectUntouched();
}

TEST_F(GhostpaneRandrBackend, AFramebufferSomeoneElseResizedIsLeftAlone) {
    auto backend = openBackend();
    ASSERT_TRUE(backend);
    ASSERT_TRUE(backend->createVirtualDisplay(640, 480, "Didadivu Virtual Display 0", 0));
    const auto grown = framebuffer();
    ASSERT_NE(grown, initialFramebuffer_);
    // Eight pixels wider differs from both the size the backend set and the initial one, so either
    // of them at the end would show up.
    const FramebufferState other{grown.width + 8, grown.height};
    XRRSetScreenSize(display_.get(), root_, other.width, other.height, initialMillimeters_.width,
                     initialMillimeters_.height);
    // The backend has its own connection; the resize must have reached the server before the
    // removal starts there.
    XSync(display_.get(), False);
    backend->removeVirtualDisplays();
    EXPECT_FALSE(monitorNamed("Didadivu Virtual Display 0"));
    EXPECT_EQ(framebuffer(), other);
}

}  // namespace
}  // namespace Ghostpane
