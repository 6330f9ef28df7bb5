/*
 * Cuts a stream's bytes into length-prefixed frames and hands each to the sink. Frames that lie
 * whole in the input are cut directly while the buffer is empty; any others gather in the buffer
 * across calls. The length is checked against the limit before space is reserved for the body, so
 * the buffer reserves for at most maxLength_ + 4 bytes.
 */
#include "DidadivuTransport/StreamFraming.h"

#include <algorithm>

namespace DidadivuTransport {

std::uint64_t StreamFramer::append(const std::uint8_t* data, std::size_t size, const Sink& sink) {
    // A refused length empties the buffer and drops the rest of this
    // receive; the next receive starts a fresh frame.
    auto refuse = [&](std::uint32_t length, std::size_t held) -> std::uint64_t {
        // Held bytes may come from earlier receives, so the count returned can exceed the size of
        // this receive.
        std::uint64_t discarded = held + size;
        buffer_.clear();
        buffer_.shrink_to_fit();
        if (sink.oversized) sink.oversized(length);
        return discarded;
    };
    while (size > 0) {
        // Complete frames straight from the input when nothing is buffered.
        if (buffer_.empty() && size >= 4) {
            std::uint32_t length = Support::loadBigEndian32(data);
            if (length > maxLength_) return refuse(length, 0);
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
            if (length > maxLength_) return refuse(length, buffer_.size());
            buffer_.reserve(std::size_t(length) + 4);
        }
        // The prefix counts towards the frame. With length 5 arriving as 6 and then 3 bytes, the
        // second call wants 5 + 4 - 6 = 3 and completes it. Length 0 wants nothing more, so its
        // frame goes out at once.
        std::size_t want = std::size_t(Support::loadBigEndian32(buffer_.data())) + 4 - buffer_.size();
        std::size_t take = std::min(want, size);
        buffer_.insert(buffer_.end(), data, data + take);
        data += take;
        size -= take;
        if (take == want) {
            // The swap leaves buffer_ empty before the sink runs, ready for the next frame.
            Support::Bytes whole;
            whole.swap(buffer_);
            sink.frame(std::move(whole));
        }
    }
    return 0;
}

std::size_t StreamFramer::reset() {
    std::size_t dropped = buffer_.size();
    buffer_.clear();
    buffer_.shrink_to_fit();
    return dropped;
}

Support::Bytes StreamFramer::frame(const std::uint8_t* body, std::size_t size) {
    Support::Bytes out(size + 4);
    Support::storeBigEndian32(out.data(), static_cast<std::uint32_t>(size));
    std::copy(body, body + size, out.begin() + 4);
    return out;
}

}  // namespace DidadivuTransport
