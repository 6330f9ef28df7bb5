#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

namespace DidadivuVirtualDisplay {

// One wanted virtual display size in pixels; each side is at least 1.
struct VirtualDisplaySize {
    std::int64_t width = 1;
    std::int64_t height = 1;

    VirtualDisplaySize() = default;
    // Raises each value below 1 to 1.
    VirtualDisplaySize(std::int64_t w, std::int64_t h)
        : width(std::max<std::int64_t>(w, 1)), height(std::max<std::int64_t>(h, 1)) {}

    // "1920x1080", as Ghostpane's "--sizes" entries are written.
    std::string text() const { return std::to_string(width) + "x" + std::to_string(height); }

    friend bool operator==(const VirtualDisplaySize&, const VirtualDisplaySize&) = default;
};

}  // namespace DidadivuVirtualDisplay
