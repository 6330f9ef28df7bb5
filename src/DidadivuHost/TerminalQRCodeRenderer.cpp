/*
 * Encodes a payload with libqrencode and draws the matrix as coloured terminal text, two module
 * rows to a line. render chains the two steps and returns nothing when encoding fails.
 */
#include "DidadivuHost/TerminalQRCodeRenderer.h"

#include <qrencode.h>

#include <climits>
#include <memory>

namespace DidadivuHost::TerminalQRCodeRenderer {

namespace {

struct QRcodeFree {
    void operator()(QRcode* code) const { QRcode_free(code); }
};

// The upper half block shows the foreground colour above and the background colour below. Dark
// over light gives "30;47", black on white; setting both keeps the terminal's own colours out of
// the code.
void appendCell(std::string& out, bool upperDark, bool lowerDark) {
    out += "\x1b[";
    out += upperDark ? "30" : "37";
    out += ';';
    out += lowerDark ? "40" : "47";
    out += "m\u2580\x1b[0m";
}

}  // namespace

std::optional<QRCodeMatrix> encode(std::string_view payload) {
    if (payload.empty() || payload.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
    // Version 0 lets the library pick the smallest symbol that fits at error correction level M.
    std::unique_ptr<QRcode, QRcodeFree> code(QRcode_encodeData(static_cast<int>(payload.size()),
                                                               reinterpret_cast<const unsigned char*>(payload.data()),
                                                               0, QR_ECLEVEL_M));
    if (!code || code->width <= 0 || code->data == nullptr) return std::nullopt;
    QRCodeMatrix matrix;
    matrix.width = matrix.height = code->width;
    const std::size_t count = static_cast<std::size_t>(code->width) * static_cast<std::size_t>(code->width);
    matrix.dark.resize(count);
    for (std::size_t i = 0; i < count; ++i) matrix.dark[i] = code->data[i] & 0x01u;  // bit 0: dark module
    return matrix;
}

std::string renderMatrix(const QRCodeMatrix& matrix, int quietZone) {
    const int q = quietZone < 0 ? 0 : quietZone;
    std::string out;
    // A 21-module code with quiet zone 2 spans rows -2 to 22, so 25 rows become 13 lines. The last
    // line's lower half asks for row 23, beyond the quiet zone, so isDark must accept coordinates
    // outside the matrix.
    for (int y = -q; y < matrix.height + q; y += 2) {
        if (y != -q) out += '\n';
        for (int x = -q; x < matrix.width + q; ++x) appendCell(out, matrix.isDark(x, y), matrix.isDark(x, y + 1));
    }
    return out;
}

std::optional<std::string> render(std::string_view payload, int quietZone) {
    const auto matrix = encode(payload);
    if (!matrix) return std::nullopt;
    return renderMatrix(*matrix, quietZone);
}

}  // namespace DidadivuHost::TerminalQRCodeRenderer
