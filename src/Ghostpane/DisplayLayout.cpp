/*
 * Does the arithmetic for putting a display to the right of the existing monitors, growing the
 * framebuffer for it and shrinking it back later. Monitors with an empty side are ignored
 * throughout.
 */
#include "Ghostpane/DisplayLayout.h"

#include <algorithm>
#include <cmath>

#include "Support/NumericCast.h"

namespace Ghostpane {

std::int64_t physicalMillimeters(std::int64_t pixels) {
    // 1920 pixels give 1920 x 25.4 / 100 = 487.68, rounded to 488.
    const double millimeters =
        static_cast<double>(std::clamp<std::int64_t>(pixels, 0, maximumMonitorExtent)) * 25.4 / 100.0;
    return std::max<std::int64_t>(1, Support::clampedIntegral<std::int64_t>(std::round(millimeters)));
}

std::optional<Placement> placeVirtualDisplay(const std::vector<Rect>& monitors, PixelSize current, PixelSize maximum,
                                             std::int64_t width, std::int64_t height) {
    if (width < 1 || height < 1 || width > maximumMonitorExtent || height > maximumMonitorExtent) return std::nullopt;
    std::int64_t left = 0;
    for (const auto& monitor : monitors) {
        if (monitor.width <= 0 || monitor.height <= 0) continue;
        // Monitors of 1920 and 1280 pixels side by side from x = 0 give left = 3200. Starting from
        // 0 keeps the result from going negative.
        left = std::max(left, monitor.x + monitor.width);
    }
    if (left + width > maximumMonitorExtent) return std::nullopt;
    // With left = 3200 and a current size of 3200x1080, a 1280x1440 display needs 4480x1440.
    // Neither side gets smaller than it is now.
    const PixelSize needed{std::max(current.width, left + width), std::max(current.height, height)};
    if (needed.width > maximum.width || needed.height > maximum.height) return std::nullopt;
    return Placement{Rect{left, 0, width, height}, needed};
}

PixelSize restoredFramebufferSize(PixelSize original, const std::vector<Rect>& remaining) {
    PixelSize size = original;
    for (const auto& monitor : remaining) {
        if (monitor.width <= 0 || monitor.height <= 0) continue;
        size.width = std::max(size.width, monitor.x + monitor.width);
        size.height = std::max(size.height, monitor.y + monitor.height);
    }
    return size;
}

PixelSize scaledMillimeters(PixelSize originalPixels, PixelSize originalMillimeters, PixelSize size) {
    // An unchanged size returns the original values exactly, with no rounding and no replacement
    // of zeros.
    if (size == originalPixels) return originalMillimeters;
    auto scale = [](std::int64_t mm, std::int64_t from, std::int64_t to) -> std::int64_t {
        // Without a usable original density, the 100 pixels per inch rule applies.
        if (mm <= 0 || from <= 0) return physicalMillimeters(to);
        // 1920 pixels at 508 mm, widened to 3840 pixels, give 1016 mm.
        const double scaled = static_cast<double>(mm) * static_cast<double>(to) / static_cast<double>(from);
        return std::max<std::int64_t>(1, Support::clampedIntegral<std::int64_t>(std::round(scaled)));
    };
    return PixelSize{scale(originalMillimeters.width, originalPixels.width, size.width),
                     scale(originalMillimeters.height, originalPixels.height, size.height)};
}

}  // namespace Ghostpane
