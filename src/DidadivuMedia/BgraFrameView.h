#pragma once

#include <cstdint>

namespace DidadivuMedia {

// A captured frame as the video encoder reads it: 32-bit pixels in memory
// order B, G, R, A (or X), rows `stride` bytes apart. The encoder reads the
// pixels in place during `encode` and keeps no pointer afterwards.
struct BgraFrameView {
    const std::uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;  // bytes per row, at least width * 4
    std::uint64_t timestampUs = 0;
    std::uint64_t frameNumber = 0;
};

}  // namespace DidadivuMedia
