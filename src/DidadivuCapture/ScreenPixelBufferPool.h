#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "DidadivuCapture/ScreenPixelBuffer.h"

namespace DidadivuCapture {

// A bounded set of equally sized pixel buffers. A buffer handed out returns
// to the pool when its last reference goes (even after the pool itself is
// gone, when it is simply freed). When every buffer is out, acquire() gives
// nothing and the caller drops the frame: memory stays bounded however slow
// the consumer is.
class ScreenPixelBufferPool {
public:
    ScreenPixelBufferPool(std::int32_t width, std::int32_t height, std::size_t capacity);

    // A free buffer (allocated on first use), or null when all are in use.
    std::shared_ptr<ScreenPixelBuffer> acquire();

    std::int32_t width() const { return width_; }
    std::int32_t height() const { return height_; }
    std::size_t capacity() const { return capacity_; }
    std::size_t buffersInUse() const;

private:
    struct Shared {
        std::mutex mutex;
        std::vector<std::unique_ptr<ScreenPixelBuffer>> free;
        std::size_t outstanding = 0;
    };

    std::int32_t width_;
    std::int32_t height_;
    std::size_t capacity_;
    std::shared_ptr<Shared> shared_;
};

}  // namespace DidadivuCapture
