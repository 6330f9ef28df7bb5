/*
 * Paints repeatable desktop-like pictures: the same size and picture number give the same pixels,
 * because the text comes from hashes of positions and the motion from the number alone. The
 * constructor draws the fixed background once. paint() copies it, then draws the scrolling band
 * and last the window, which therefore covers the band where they meet.
 */
#include "SyntheticDesktop.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int cellWidth = 8;
constexpr int cellHeight = 16;

std::uint32_t hash(std::uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352d;
    x ^= x >> 15;
    x *= 0x846ca68b;
    x ^= x >> 16;
    return x;
}

void put(std::uint8_t* p, std::uint32_t bgra) { std::memcpy(p, &bgra, 4); }

}  // namespace

SyntheticDesktop::SyntheticDesktop(int width, int height)
    : width_(width), height_(height), background_(static_cast<std::size_t>(width) * 4 * height) {
    drawText(background_.data(), 0, 0, width_, height_, 1, 0, 0xFF303030, 0xFFF0F0F0);
}

// Glyph-like cells: each 8x16 cell holds a blank or a pattern of strokes
// picked from the hash of its text position, so lines look like text.
void SyntheticDesktop::drawText(std::uint8_t* pixels, int x0, int y0, int x1, int y1, std::uint32_t seed, int scroll,
                                std::uint32_t ink, std::uint32_t paper) const {
    for (int y = y0; y < y1; ++y) {
        const int textY = y - y0 + scroll;
        const int row = textY / cellHeight;
        const int gy = textY % cellHeight;
        std::uint8_t* line = pixels + static_cast<std::size_t>(y) * stride();
        // Gives a row 20 to 179 columns of text, the same for a given seed and row.
        const int lineLength = 20 + static_cast<int>(hash(seed * 977 + row) % 160);
        for (int x = x0; x < x1; ++x) {
            const int col = (x - x0) / cellWidth;
            const int gx = (x - x0) % cellWidth;
            std::uint32_t colour = paper;
            if (col < lineLength && row % 3 != 2 && gy >= 3 && gy < 13 && gx < 7) {
                const std::uint32_t glyph = hash(seed * 7919 + static_cast<std::uint32_t>(row) * 4099 + col);
                // The bit index runs from 0 to 9 * 3 + 2 = 29, so the shift stays inside the
                // 32-bit hash.
                if (glyph % 7 != 0 && ((glyph >> ((gy - 3) * 3 + gx % 3)) & 1u)) colour = ink;
            }
            put(line + x * 4, colour);
        }
    }
}

void SyntheticDesktop::paint(std::uint64_t n, std::vector<std::uint8_t>& out) const {
    out.resize(background_.size());
    std::memcpy(out.data(), background_.data(), background_.size());

    // Scrolling band across the lower third: 4 pixels per picture.
    const int bandTop = height_ * 2 / 3;
    const int bandBottom = std::min(height_, bandTop + height_ / 5);
    // 100000 is 6250 whole rows of 16 pixels, so the offset wraps, after 25000 pictures, at the
    // start of a row.
    drawText(out.data(), 0, bandTop, width_, bandBottom, 2, static_cast<int>(n * 4 % 100000), 0xFFE0E0E0, 0xFF202830);

    // A window moving diagonally, bouncing at the edges.
    const int winW = width_ / 3;
    const int winH = height_ / 3;
    const int rangeX = width_ - winW;
    const int rangeY = height_ - winH;
    const int px = static_cast<int>(n * 12 % (2 * rangeX));
    const int py = static_cast<int>(n * 7 % (2 * rangeY));
    // Folds the second half of the cycle back. For width 1920 the range is 1280; picture 200 gives
    // px 2400, hence wx 2560 - 2400 = 160.
    const int wx = px < rangeX ? px : 2 * rangeX - px;
    const int wy = py < rangeY ? py : 2 * rangeY - py;
    const int titleBar = 24;
    for (int y = wy; y < wy + titleBar; ++y) {
        for (int x = wx; x < wx + winW; ++x)
            put(out.data() + static_cast<std::size_t>(y) * stride() + x * 4, 0xFF3060A0);
    }
    drawText(out.data(), wx, wy + titleBar, wx + winW, wy + winH, 3, 0, 0xFF000000, 0xFFFFFFFF);
}
