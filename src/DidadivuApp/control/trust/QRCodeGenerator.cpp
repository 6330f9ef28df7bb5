/*
 * Turns payload bytes into a module matrix and paints it enlarged into a 32-bit image; failure at
 * either step gives a null image, which the caller must test for.
 */
#include "DidadivuApp/control/trust/QRCodeGenerator.h"

#include <string_view>

#include "Platform/QRCodeMatrix.h"

namespace DidadivuApp::Trust {

QImage QRCodeGenerator::generate(const QByteArray& payload) const {
    const auto matrix =
        Platform::QRCodeMatrix::encode(std::string_view(payload.constData(), static_cast<std::size_t>(payload.size())));
    if (!matrix) return {};
    // The quiet zone counts on both sides: 21 modules give (21 + 8) * 12 = 348 pixels.
    const int side = (matrix->width + 2 * quietZone) * scale;
    QImage image(side, side, QImage::Format_RGB32);
    if (image.isNull()) return {};
    image.fill(Qt::white);
    const QRgb dark = qRgb(0, 0, 0);
    for (int y = 0; y < matrix->height; ++y) {
        for (int x = 0; x < matrix->width; ++x) {
            if (!matrix->isDark(x, y)) continue;
            // Module 0 starts at 4 * 12 = 48 and covers pixels 48 to 59.
            const int left = (x + quietZone) * scale;
            const int top = (y + quietZone) * scale;
            for (int row = top; row < top + scale; ++row) {
                auto* line = reinterpret_cast<QRgb*>(image.scanLine(row));
                for (int column = left; column < left + scale; ++column) line[column] = dark;
            }
        }
    }
    return image;
}

}  // namespace DidadivuApp::Trust
