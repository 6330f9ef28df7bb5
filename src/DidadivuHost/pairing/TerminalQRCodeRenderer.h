#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/QRCodeMatrix.h"

namespace DidadivuHost::Pairing {

using QRCodeMatrix = Platform::QRCodeMatrix;

// Text of a QR code for a colour terminal: two module rows per line, each
// cell an upper half block whose foreground is the upper row and whose
// background the lower row.
namespace TerminalQRCodeRenderer {

// The QR code (error correction M, smallest version) of the bytes of
// `payload`; none when it cannot be made.
std::optional<QRCodeMatrix> encode(std::string_view payload);

// The matrix as terminal lines with `quietZone` light modules around it (at
// least that many below). Each cell is ESC "[" fg ";" bg "m" U+2580 ESC "[0m"
// with fg 30/37 and bg 40/47 for dark/light; lines joined by line feeds,
// none after the last.
std::string renderMatrix(const QRCodeMatrix& matrix, int quietZone);

// encode() then renderMatrix(); none when the code cannot be made.
std::optional<std::string> render(std::string_view payload, int quietZone);

}  // namespace TerminalQRCodeRenderer
}  // namespace DidadivuHost::Pairing
