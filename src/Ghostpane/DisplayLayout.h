#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace Ghostpane {

// Where virtual displays go on the X screen: to the right of every monitor
// there is, at the top edge, on framebuffer area that no monitor shows. The
// framebuffer grows when the display does not fit yet.

struct Rect {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool operator==(const Rect&) const = default;
};

struct PixelSize {
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool operator==(const PixelSize&) const = default;
};

struct Placement {
    Rect monitor;           // where the virtual display goes
    PixelSize framebuffer;  // the framebuffer size it needs (maybe the current one)
    bool operator==(const Placement&) const = default;
};

// Largest monitor edge and position RandR can describe (16-bit fields).
inline constexpr std::int64_t maximumMonitorExtent = 32767;

// Physical size in millimetres at 100 pixels per inch, at least 1.
std::int64_t physicalMillimeters(std::int64_t pixels);

// Placement of a width x height display beside `monitors`, or nothing when it
// cannot fit within `maximum`.
std::optional<Placement> placeVirtualDisplay(const std::vector<Rect>& monitors, PixelSize current, PixelSize maximum,
                                             std::int64_t width, std::int64_t height);

// The framebuffer size to go back to once the virtual displays are gone: the
// size found at start, grown where needed to keep `remaining` monitors shown.
PixelSize restoredFramebufferSize(PixelSize original, const std::vector<Rect>& remaining);

// Millimetre size of a framebuffer of `size` at the density of `original`.
PixelSize scaledMillimeters(PixelSize originalPixels, PixelSize originalMillimeters, PixelSize size);

}  // namespace Ghostpane
