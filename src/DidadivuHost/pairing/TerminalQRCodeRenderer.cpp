/*
 * Turns a payload into coloured half-block text, render() chaining encode() and renderMatrix().
 */
#include "DidadivuHost/pairing/TerminalQRCodeRenderer.h"

namespace DidadivuHost::Pairing::TerminalQRCodeRenderer {

namespace {

void appendCell(std::string& out, bool upperDark, bool lowerDark) {
    out += "\x1b[";
    out += upperDark ? "30" : "37";
    out += ';';
    out += lowerDark ? "40" : "47";
    out += "m\u2580\x1b[0m";
}

}  // namespace

std::optional<QRCodeMatrix> encode(std::string_view payload) { return QRCodeMatrix::encode(payload); }

std::string renderMatrix(const QRCodeMatrix& matrix, int quietZone) {
    const int q = quietZone < 0 ? 0 : quietZone;
    std::string out;
    // With height 21 and quietZone 2, y runs from -2 to 22 in steps of two, giving 13 lines; the
    // last also draws row 23, so three light rows end up below.
    for (int y = -q; y < matrix.height + q; y += 2) {
        if (y != -q) out += '\n';
        // Relies on isDark() answering for coordinates outside the matrix, negative ones included.
        for (int x = -q; x < matrix.width + q; ++x) appendCell(out, matrix.isDark(x, y), matrix.isDark(x, y + 1));
    }
    return out;
}

std::optional<std::string> render(std::string_view payload, int quietZone) {
    const auto matrix = encode(payload);
    if (!matrix) return std::nullopt;
    return renderMatrix(*matrix, quietZone);
}

}  // namespace DidadivuHost::Pairing::TerminalQRCodeRenderer
