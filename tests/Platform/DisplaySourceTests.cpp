/*
 * Checks the choice of the main display and the bounding box on literal values, without a display
 * server.
 */
#include <gtest/gtest.h>

#include "Platform/DisplaySource.h"

namespace {

using Platform::DisplayInfo;
using Platform::DisplayRect;

// Of 40, 12 and 77 the lowest is 12, but 77 wins once it is marked primary. No displays give no
// answer.
TEST(DisplaySource, MainDisplayIsThePrimaryElseTheLowestIdentifier) {
    struct Case {
        std::vector<DisplayInfo> displays;
        std::optional<std::uint32_t> expected;
    };
    const Case cases[] = {
        {{}, std::nullopt},
        {{{40, "B", {}, false}, {12, "A", {}, false}, {77, "C", {}, false}}, 12u},
        {{{40, "B", {}, false}, {12, "A", {}, false}, {77, "C", {}, true}}, 77u},
    };
    for (const auto& c : cases) EXPECT_EQ(Platform::mainDisplayID(c.displays), c.expected);
}

TEST(DisplaySource, BoundingBoxCoversEveryNonEmptyRectangle) {
    EXPECT_EQ(Platform::boundingBox({}), DisplayRect{});
    EXPECT_EQ(Platform::boundingBox({{0, 0, 1920, 1080}, {1920, 0, 2560, 1440}}), (DisplayRect{0, 0, 4480, 1440}));
    // From -1280 to 1920 is a width of 3200. The last rectangle has no width, so it does not
    // stretch the box to 5000.
    EXPECT_EQ(Platform::boundingBox({{-1280, 200, 1280, 720}, {0, 0, 1920, 1080}, {5000, 5000, 0, 10}}),
              (DisplayRect{-1280, 0, 3200, 1080}));
}

}  // namespace
