#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Platform {

// A rectangle of the X screen in pixels; y grows downward.
struct DisplayRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;

    bool isEmpty() const { return width <= 0 || height <= 0; }
    friend bool operator==(const DisplayRect&, const DisplayRect&) = default;
};

// The smallest rectangle holding every non-empty rectangle given; empty when
// there is none.
DisplayRect boundingBox(const std::vector<DisplayRect>& rects);

// One active display: a RandR monitor. Its identifier is the monitor's name
// atom, non-zero and stable while the X server runs.
struct DisplayInfo {
    std::uint32_t displayID = 0;
    std::string name;
    DisplayRect bounds;
    bool isPrimary = false;

    friend bool operator==(const DisplayInfo&, const DisplayInfo&) = default;
};

// The primary display, else the one with the lowest identifier; none for an
// empty list.
std::optional<std::uint32_t> mainDisplayID(const std::vector<DisplayInfo>& displays);

// The list of active displays of the host.
class DisplaySource {
public:
    virtual ~DisplaySource() = default;

    // Active displays sorted by identifier, ascending. A failure to read them
    // gives an empty list.
    virtual std::vector<DisplayInfo> displays() = 0;

    // The main display: the primary one, else the lowest identifier.
    virtual std::optional<std::uint32_t> mainDisplayID() { return Platform::mainDisplayID(displays()); }
};

}  // namespace Platform
