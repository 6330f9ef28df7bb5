/*
 * Lends out pixel buffers up to a fixed count and takes them back through the shared_ptr's
 * deleter. The free list, the count and their mutex live in a separate block that the deleters
 * reference weakly, so a buffer may outlive the pool.
 */
#include "DidadivuCapture/ScreenPixelBufferPool.h"

#include <algorithm>

namespace DidadivuCapture {

ScreenPixelBufferPool::ScreenPixelBufferPool(std::int32_t width, std::int32_t height, std::size_t capacity)
    : width_(width),
      height_(height),
      capacity_(std::max<std::size_t>(capacity, 1)),
      shared_(std::make_shared<Shared>()) {}

std::shared_ptr<ScreenPixelBuffer> ScreenPixelBufferPool::acquire() {
    std::unique_ptr<ScreenPixelBuffer> buffer;
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->outstanding >= capacity_) return nullptr;
        // Counted before the buffer exists, so the allocation can run outside the lock without
        // concurrent callers exceeding the capacity. If it throws, the count is taken back.
        ++shared_->outstanding;
        if (!shared_->free.empty()) {
            // The most recently returned buffer is reused first, with its old pixels and content
            // tag intact.
            buffer = std::move(shared_->free.back());
            shared_->free.pop_back();
        }
    }
    if (!buffer) {
        try {
            buffer = std::make_unique<ScreenPixelBuffer>(width_, height_);
        } catch (...) {
            std::lock_guard lock(shared_->mutex);
            --shared_->outstanding;
            throw;
        }
    }
    std::weak_ptr<Shared> home = shared_;
    ScreenPixelBuffer* raw = buffer.release();
    return std::shared_ptr<ScreenPixelBuffer>(raw, [home](ScreenPixelBuffer* returned) {
        std::unique_ptr<ScreenPixelBuffer> owned(returned);
        if (auto shared = home.lock()) {
            std::lock_guard lock(shared->mutex);
            --shared->outstanding;
            shared->free.push_back(std::move(owned));
        }
    });
}

std::size_t ScreenPixelBufferPool::buffersInUse() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->outstanding;
}

}  // namespace DidadivuCapture
