#pragma once

#include <X11/Xlib.h>

namespace DidadivuCapture {

// True when the image holds 32-bit pixels in memory order B, G, R, X.
inline bool isBgrx(const XImage& image) {
    return image.bits_per_pixel == 32 && image.byte_order == LSBFirst && image.red_mask == 0xff0000 &&
           image.green_mask == 0xff00 && image.blue_mask == 0xff;
}

}  // namespace DidadivuCapture
