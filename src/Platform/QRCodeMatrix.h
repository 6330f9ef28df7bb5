#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace Platform {

// A QR code (or any two-colour image) as rows of dark and light modules,
// without a quiet zone.
struct QRCodeMatrix {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> dark;  // row-major, 1 = dark

    // False outside the matrix.
    bool isDark(int x, int y) const {
        return x >= 0 && y >= 0 && x < width && y < height && dark[static_cast<std::size_t>(y) * width + x] != 0;
    }

    // The QR code (ISO/IEC 18004, error correction M, smallest version) of
    // these bytes, through libqrencode; none when it cannot be made (empty or
    // too long).
    static std::optional<QRCodeMatrix> encode(std::string_view payload);
};

}  // namespace Platform
