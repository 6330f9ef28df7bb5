#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace DidadivuCapture {

// A read-only view of 32-bit pixels in memory order B, G, R, X: rows
// `stride` bytes apart. The fourth byte of X11 pixels is 0, so readers treat
// it as padding, not as alpha.
struct BgraImageView {
    const std::uint8_t* data = nullptr;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t stride = 0;

    const std::uint8_t* pixel(std::int32_t x, std::int32_t y) const {
        return data + static_cast<std::ptrdiff_t>(y) * stride + static_cast<std::ptrdiff_t>(x) * 4;
    }
};

// One frame's pixels: width x height 32-bit BGRX pixels, rows 64-byte
// aligned. Buffers come from a ScreenPixelBufferPool and return to it when
// the last reference goes.
class ScreenPixelBuffer {
public:
    ScreenPixelBuffer(std::int32_t width, std::int32_t height);

    std::int32_t width() const { return width_; }
    std::int32_t height() const { return height_; }
    std::int32_t stride() const { return stride_; }
    std::uint8_t* data() { return data_.get(); }
    const std::uint8_t* data() const { return data_.get(); }
    std::size_t byteCount() const { return static_cast<std::size_t>(stride_) * static_cast<std::size_t>(height_); }
    BgraImageView view() const { return {data_.get(), width_, height_, stride_}; }

    // Row `y` as a writable pointer.
    std::uint8_t* row(std::int32_t y) { return data_.get() + static_cast<std::ptrdiff_t>(y) * stride_; }

    // What the pixels hold, as the writer chooses to name it (0: unknown),
    // so that a writer that finds its own earlier picture here can bring it
    // up to date instead of copying everything.
    std::uint64_t contentTag() const { return contentTag_; }
    void setContentTag(std::uint64_t tag) { contentTag_ = tag; }

private:
    struct Free {
        void operator()(std::uint8_t* p) const;
    };
    std::int32_t width_;
    std::int32_t height_;
    std::int32_t stride_;
    std::unique_ptr<std::uint8_t, Free> data_;
    std::uint64_t contentTag_ = 0;
};

// Copies `source` into `target`, scaling (bilinear) when the sizes differ.
// This is the one copy a frame's pixels go through between the X server's
// image and the encoder.
void copyScaled(const BgraImageView& source, ScreenPixelBuffer& target);

// Copies `source` scaled into the rectangle (x, y, width, height) of `target`;
// the rectangle is clipped to the target.
void copyScaledInto(const BgraImageView& source, ScreenPixelBuffer& target, std::int32_t x, std::int32_t y,
                    std::int32_t width, std::int32_t height);

// Sets every byte of `target` to 0.
void clear(ScreenPixelBuffer& target);

}  // namespace DidadivuCapture
