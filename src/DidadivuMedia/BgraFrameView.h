#pragma once

#include <cstddef>
#include <cstdint>

namespace DidadivuMedia {

// A rectangle of a frame in pixels, (0, 0) at the top-left corner.
struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool operator==(const PixelRect&) const = default;
};

// A captured frame as the video encoder reads it: 32-bit pixels in memory
// order B, G, R, A (or X), rows `stride` bytes apart. The encoder reads the
// pixels in place during `encode` and keeps no pointer afterwards.
//
// A frame may say what changed: when `changedSince` is not 0, it differs
// from frame `changedSince` only inside the `changedRectCount` rectangles at
// `changedRects` (none: the same picture). An encoder that read frame
// `changedSince` last may read only those rectangles again; any other
// encoder reads the whole frame.
struct BgraFrameView {
    const std::uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;  // bytes per row, at least width * 4
    std::uint64_t timestampUs = 0;
    std::uint64_t frameNumber = 0;
    std::uint64_t changedSince = 0;
    const PixelRect* changedRects = nullptr;
    std::size_t changedRectCount = 0;
};

}  // namespace DidadivuMedia
