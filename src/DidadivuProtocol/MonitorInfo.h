#pragma once

#include <cstdint>
#include <string>

namespace DidadivuProtocol {

// One display offered in a MONITOR_LIST message.
struct MonitorInfo {
    std::string id = {};  // the display number in decimal, or "ALL"
    std::string name = {};
    std::uint32_t width = 0;  // bounds, in points
    std::uint32_t height = 0;
    std::int32_t x = 0;  // left edge in the global display space
    std::int32_t y = 0;  // top edge
    double scale = 0;    // pixels per point
    bool primary = false;
    bool selected = false;

    friend bool operator==(const MonitorInfo&, const MonitorInfo&) = default;
};

}  // namespace DidadivuProtocol
