#include "DidadivuTransport/StreamFraming.h"

#include <algorithm>

namespace DidadivuTransport {

std::uint64_t StreamFramer::append(const std::uint8_t* data, std::size_t size, const Sink& sink) {
    std::uint64_t discarded = 0;
    while (size > 0) {
        if (skipRemaining_ > 0) {
            std::size_t skip = static_cast<std::size_t>(std::min<std::uint64_t>(skipRemaining_, size));
            skipRemaining_ -= skip;
            discarded += skip;
            data += skip;
            size -= skip;
            continue;
        }
        // Complete frames straight from the input when nothing is buffered.
        if (buffer_.empty() && size >= 4) {
            std::uint32_t length = Support::loadBigEndian32(data);
            if (length > maxLength_) {
                discarded += 4;
                data += 4;
                size -= 4;
                skipRemaining_ = length;
                if (sink.oversized) sink.oversized(length);
                continue;
            }
            if (size >= std::size_t(length) + 4) {
                sink.frame(Support::Bytes(data, data + length + 4));
                data += length + 4;
                size -= length + 4;
                continue;
            }
        }
        // Otherwise collect into the buffer until the frame is whole.
        if (buffer_.size() < 4) {
            std::size_t take = std::min<std::size_t>(4 - buffer_.size(), size);
            buffer_.insert(buffer_.end(), data, data + take);
            data += take;
            size -= take;
            if (buffer_.size() < 4) break;
            std::uint32_t length = Support::loadBigEndian32(buffer_.data());
            if (length > maxLength_) {
                discarded += 4;
                buffer_.clear();
                skipRemaining_ = length;
                if (sink.oversized) sink.oversized(length);
                continue;
            }
            buffer_.reserve(std::size_t(length) + 4);
        }
        std::size_t want = std::size_t(Support::loadBigEndian32(buffer_.data())) + 4 - buffer_.size();
        std::size_t take = std::min(want, size);
        buffer_.insert(buffer_.end(), data, data + take);
        data += take;
        size -= take;
        if (take == want) {
            Support::Bytes whole;
            whole.swap(buffer_);
            sink.frame(std::move(whole));
        }
    }
    return discarded;
}

std::size_t StreamFramer::reset() {
    std::size_t dropped = buffer_.size();
    buffer_.clear();
    buffer_.shrink_to_fit();
    skipRemaining_ = 0;
    return dropped;
}

Support::Bytes StreamFramer::frame(const std::uint8_t* body, std::size_t size) {
    Support::Bytes out(size + 4);
    Support::storeBigEndian32(out.data(), static_cast<std::uint32_t>(size));
    std::copy(body, body + size, out.begin() + 4);
    return out;
}

}  // namespace DidadivuTransport
