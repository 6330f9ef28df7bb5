#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "Support/BigEndian.h"

namespace DidadivuTransport {

// Splits the bytes of one stream into frames: a 4-byte big-endian length L
// and L bytes. A frame whose L exceeds the limit is refused: the held bytes
// and the rest of that receive are dropped, and the next receive on the
// stream starts a fresh frame (nothing is skipped on the word of a length
// that was refused). Bytes after the last complete frame wait for more.
class StreamFramer {
public:
    struct Sink {
        // One complete frame, length prefix included.
        std::function<void(Support::Bytes frame)> frame;
        // A refused frame of the given length; the receive holding it was dropped.
        std::function<void(std::uint32_t length)> oversized;
    };

    explicit StreamFramer(std::uint32_t maxLength) : maxLength_(maxLength) {}

    // Returns the number of bytes discarded by this call (a refused frame).
    std::uint64_t append(const std::uint8_t* data, std::size_t size, const Sink& sink);

    // Bytes held for an incomplete frame.
    std::size_t bufferedBytes() const { return buffer_.size(); }
    // Forgets the incomplete frame; returns the bytes dropped.
    std::size_t reset();
    std::uint32_t maxLength() const { return maxLength_; }

    // Encodes one frame: the length prefix and the body.
    static Support::Bytes frame(const std::uint8_t* body, std::size_t size);

private:
    std::uint32_t maxLength_;
    Support::Bytes buffer_;
};

}  // namespace DidadivuTransport
