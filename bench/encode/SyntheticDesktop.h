#pragma once

#include <cstdint>
#include <vector>

// Desktop-like BGRA pictures: static text cells on a light background, a
// window that moves across it and a band whose text scrolls up.
class SyntheticDesktop {
public:
    SyntheticDesktop(int width, int height);

    int width() const { return width_; }
    int height() const { return height_; }
    int stride() const { return width_ * 4; }

    // Paints picture number `n` into `out` (stride() * height() bytes).
    void paint(std::uint64_t n, std::vector<std::uint8_t>& out) const;

private:
    void drawText(std::uint8_t* pixels, int x0, int y0, int x1, int y1, std::uint32_t seed, int scroll,
                  std::uint32_t ink, std::uint32_t paper) const;

    int width_;
    int height_;
    std::vector<std::uint8_t> background_;
};
