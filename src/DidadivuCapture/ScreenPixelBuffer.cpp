/*
 * Allocates frame buffers with 64-byte aligned rows and fills them through libyuv. copyScaled is
 * copyScaledInto over the whole target. The copy and clear functions leave the buffer's content
 * tag unchanged, so a writer that relies on the tag has to set it itself.
 */
#include "DidadivuCapture/ScreenPixelBuffer.h"

#include <libyuv/planar_functions.h>
#include <libyuv/scale_argb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace DidadivuCapture {
namespace {

constexpr std::size_t rowAlignment = 64;

std::int32_t alignedStride(std::int32_t width) {
    // Computed in 64 bits so that a large width cannot overflow before the range check. A width of
    // 100 needs 400 bytes, and 463 / 64 * 64 gives a stride of 448.
    const std::int64_t bytes = std::int64_t{width} * 4;
    const std::int64_t aligned = (bytes + rowAlignment - 1) / rowAlignment * rowAlignment;
    if (width <= 0 || aligned > std::numeric_limits<std::int32_t>::max()) {
        throw std::length_error("pixel buffer width out of range");
    }
    return static_cast<std::int32_t>(aligned);
}

}  // namespace

void ScreenPixelBuffer::Free::operator()(std::uint8_t* p) const { std::free(p); }

ScreenPixelBuffer::ScreenPixelBuffer(std::int32_t width, std::int32_t height)
    : width_(width), height_(height), stride_(alignedStride(width)) {
    // Checked before byteCount(), which would turn a negative height into a huge unsigned size.
    if (height <= 0) throw std::length_error("pixel buffer height out of range");
    const std::size_t bytes = byteCount();
    // The stride is a multiple of 64, so the total size is too, as aligned_alloc expects. The
    // memory is not zeroed.
    data_.reset(static_cast<std::uint8_t*>(std::aligned_alloc(rowAlignment, bytes)));
    if (!data_) throw std::bad_alloc();
}

void copyScaled(const BgraImageView& source, ScreenPixelBuffer& target) {
    copyScaledInto(source, target, 0, 0, target.width(), target.height());
}

void copyScaledInto(const BgraImageView& source, ScreenPixelBuffer& target, std::int32_t x, std::int32_t y,
                    std::int32_t width, std::int32_t height) {
    if (!source.data || source.width <= 0 || source.height <= 0 || width <= 0 || height <= 0) return;
    // The rectangle is clipped to the target; the source then fills what is
    // left of it.
    const std::int32_t x0 = std::max(x, 0);
    const std::int32_t y0 = std::max(y, 0);
    // Added in 64 bits so that x + width cannot overflow. With x = -10, width = 100 and a target
    // 50 wide, the columns run from 0 to 50, and the whole source is squeezed into them rather
    // than cropped.
    const auto x1 = static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t{x} + width, target.width()));
    const auto y1 = static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t{y} + height, target.height()));
    if (x1 <= x0 || y1 <= y0) return;
    const std::int32_t w = x1 - x0;
    const std::int32_t h = y1 - y0;

    std::uint8_t* dst = target.row(y0) + static_cast<std::ptrdiff_t>(x0) * 4;
    if (w == source.width && h == source.height) {
        libyuv::ARGBCopy(source.data, source.stride, dst, target.stride(), w, h);
    } else {
        libyuv::ARGBScale(source.data, source.stride, source.width, source.height, dst, target.stride(), w, h,
                          libyuv::kFilterBilinear);
    }
}

void clear(ScreenPixelBuffer& target) { std::memset(target.data(), 0, target.byteCount()); }

}  // namespace DidadivuCapture
