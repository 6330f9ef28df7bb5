#include <gtest/gtest.h>

#include "Ghostpane/DisplayLayout.h"

namespace Ghostpane {
namespace {

TEST(GhostpaneDisplayLayout, PhysicalSizeAtOneHundredPixelsPerInch) {
    const std::vector<std::pair<std::int64_t, std::int64_t>> cases = {
        {1920, 488}, {1080, 274}, {2560, 650}, {1440, 366},   {3, 1},
        {1, 1},      {0, 1},      {-5, 1},     {32767, 8323}, {1'000'000'000'000, 8323},
    };
    for (const auto& [pixels, mm] : cases) EXPECT_EQ(physicalMillimeters(pixels), mm) << pixels;
}

TEST(GhostpaneDisplayLayout, PlacesRightOfEveryMonitorAndGrowsTheFramebuffer) {
    const PixelSize maximum{5760, 2160};
    struct Case {
        std::vector<Rect> monitors;
        PixelSize current;
        std::int64_t width, height;
        std::optional<Placement> expected;
    };
    const std::vector<Case> cases = {
        // One physical monitor, framebuffer just as large.
        {{{0, 0, 1920, 1080}}, {1920, 1080}, 1920, 1080, Placement{{1920, 0, 1920, 1080}, {3840, 1080}}},
        // Taller than the framebuffer: height grows too.
        {{{0, 0, 1920, 1080}}, {1920, 1080}, 1280, 1440, Placement{{1920, 0, 1280, 1440}, {3200, 1440}}},
        // After an earlier virtual display.
        {{{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}},
         {3840, 1080},
         1280,
         720,
         Placement{{3840, 0, 1280, 720}, {5120, 1080}}},
        // The framebuffer already has unshown room: no growth.
        {{{0, 0, 1920, 1080}}, {4000, 1200}, 1280, 720, Placement{{1920, 0, 1280, 720}, {4000, 1200}}},
        // Monitors not at the origin, and an inactive (empty) one that does not count.
        {{{1920, 0, 1920, 1080}, {0, 100, 1920, 1080}, {9000, 0, 0, 0}},
         {3840, 1180},
         800,
         600,
         Placement{{3840, 0, 800, 600}, {4640, 1180}}},
        // Exactly the maximum.
        {{{0, 0, 1920, 1080}}, {1920, 1080}, 3840, 2160, Placement{{1920, 0, 3840, 2160}, {5760, 2160}}},
        // Beyond the maximum in either direction.
        {{{0, 0, 1920, 1080}}, {1920, 1080}, 3841, 1080, std::nullopt},
        {{{0, 0, 1920, 1080}}, {1920, 1080}, 1920, 2161, std::nullopt},
        // Sizes RandR cannot describe.
        {{}, {1, 1}, 40000, 10, std::nullopt},
        {{}, {1, 1}, 0, 10, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(placeVirtualDisplay(c.monitors, c.current, maximum, c.width, c.height), c.expected)
            << c.width << "x" << c.height;
    }
    EXPECT_FALSE(placeVirtualDisplay({}, {1, 1}, {100000, 100000}, 32767, 10) == std::nullopt);
    EXPECT_EQ(placeVirtualDisplay({{0, 0, 32767, 10}}, {32767, 10}, {100000, 100000}, 10, 10), std::nullopt);
}

TEST(GhostpaneDisplayLayout, RestoredSizeKeepsRemainingMonitorsShown) {
    EXPECT_EQ(restoredFramebufferSize({1920, 1080}, {{0, 0, 1920, 1080}}), (PixelSize{1920, 1080}));
    EXPECT_EQ(restoredFramebufferSize({1920, 1080}, {}), (PixelSize{1920, 1080}));
    // A physical monitor moved out meanwhile: never cut it off.
    EXPECT_EQ(restoredFramebufferSize({1920, 1080}, {{0, 0, 1920, 1080}, {1920, 0, 1280, 1200}}),
              (PixelSize{3200, 1200}));
}

TEST(GhostpaneDisplayLayout, MillimetresFollowTheOriginalDensity) {
    EXPECT_EQ(scaledMillimeters({1920, 1080}, {508, 286}, {1920, 1080}), (PixelSize{508, 286}));
    EXPECT_EQ(scaledMillimeters({1920, 1080}, {508, 286}, {3840, 2160}), (PixelSize{1016, 572}));
    // No usable original: 100 pixels per inch.
    EXPECT_EQ(scaledMillimeters({1920, 1080}, {0, 0}, {3840, 1080}), (PixelSize{975, 274}));
}

}  // namespace
}  // namespace Ghostpane
