/*
 * Encodes bytes as a QR code with libqrencode and copies the modules into a matrix that owns them.
 */
#include "Platform/QRCodeMatrix.h"

#include <qrencode.h>

#include <climits>
#include <memory>

namespace Platform {

namespace {

struct QRcodeFree {
    void operator()(QRcode* code) const { QRcode_free(code); }
};

}  // namespace

std::optional<QRCodeMatrix> QRCodeMatrix::encode(std::string_view payload) {
    // The encoder takes its length as an int, so larger sizes are refused before the cast.
    if (payload.empty() || payload.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
    // Version 0 picks the smallest fitting symbol; a payload too long for a QR code gives null.
    std::unique_ptr<QRcode, QRcodeFree> code(QRcode_encodeData(
        static_cast<int>(payload.size()), reinterpret_cast<const unsigned char*>(payload.data()), 0, QR_ECLEVEL_M));
    if (!code || code->width <= 0 || code->data == nullptr) return std::nullopt;
    QRCodeMatrix matrix;
    matrix.width = matrix.height = code->width;
    const std::size_t count = static_cast<std::size_t>(code->width) * static_cast<std::size_t>(code->width);
    matrix.dark.resize(count);
    for (std::size_t i = 0; i < count; ++i) matrix.dark[i] = code->data[i] & 0x01u;  // bit 0: dark module
    return matrix;
}

}  // namespace Platform
