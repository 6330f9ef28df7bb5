/*
 * Computes the area that a set of display rectangles covers and picks the main display from a
 * list. Both are pure functions of their arguments.
 */
#include "Platform/DisplaySource.h"

#include <algorithm>
#include <limits>

namespace Platform {

DisplayRect boundingBox(const std::vector<DisplayRect>& rects) {
    // The limits start inverted, so the first non-empty rectangle replaces all four.
    std::int64_t minX = std::numeric_limits<std::int64_t>::max();
    std::int64_t minY = minX;
    std::int64_t maxX = std::numeric_limits<std::int64_t>::min();
    std::int64_t maxY = maxX;
    bool any = false;
    for (const auto& r : rects) {
        if (r.isEmpty()) continue;
        any = true;
        minX = std::min<std::int64_t>(minX, r.x);
        minY = std::min<std::int64_t>(minY, r.y);
        // The sum is made in 64 bits, since x + width may exceed 32 bits.
        maxX = std::max<std::int64_t>(maxX, std::int64_t{r.x} + r.width);
        maxY = std::max<std::int64_t>(maxY, std::int64_t{r.y} + r.height);
    }
    if (!any) return {};
    auto clamp32 = [](std::int64_t v) {
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                                  std::numeric_limits<std::int32_t>::max()));
    };
    // Two 1920x1080 rectangles at x 0 and 1920 give {0, 0, 3840, 1080}; values outside 32 bits are
    // clamped, not wrapped.
    return DisplayRect{clamp32(minX), clamp32(minY), clamp32(maxX - minX), clamp32(maxY - minY)};
}

std::optional<std::uint32_t> mainDisplayID(const std::vector<DisplayInfo>& displays) {
    std::optional<std::uint32_t> lowest;
    for (const auto& d : displays) {
        if (d.isPrimary) return d.displayID;
        if (!lowest || d.displayID < *lowest) lowest = d.displayID;
    }
    return lowest;
}

}  // namespace Platform
