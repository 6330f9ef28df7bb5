#pragma once

namespace Platform {

// A point in global screen coordinates: origin at the top left, y downward.
struct ScreenPoint {
    double x = 0;
    double y = 0;

    friend bool operator==(const ScreenPoint&, const ScreenPoint&) = default;
};

// A display's rectangle in global screen coordinates (origin top left, y downward).
struct DisplayFrame {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double minX() const { return x; }
    double maxX() const { return x + width; }
    double minY() const { return y; }
    double maxY() const { return y + height; }

    friend bool operator==(const DisplayFrame&, const DisplayFrame&) = default;
};

}  // namespace Platform
