#pragma once

#include <QByteArray>
#include <QImage>

namespace DidadivuApp::Trust {

// Draws the pairing QR code: error correction M, each module `scale` pixels
// square, dark modules on white with a white quiet zone of `quietZone`
// modules on every side (what ISO/IEC 18004 asks for, so phones read it on
// any background).
class QRCodeGenerator {
public:
    static constexpr int scale = 12;
    static constexpr int quietZone = 4;

    // A null image when the bytes cannot be encoded (empty or too long).
    QImage generate(const QByteArray& payload) const;
};

}  // namespace DidadivuApp::Trust
