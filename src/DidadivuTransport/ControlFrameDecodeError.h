#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace DidadivuTransport {

// A received control frame that did not decode (the frame is consumed): the
// decoder's own text, and the connection the frame came on, so that the
// host can count such reports per connection.
class ControlFrameDecodeError : public std::runtime_error {
public:
    ControlFrameDecodeError(std::uint64_t generation, const std::string& what)
        : std::runtime_error(what), generation_(generation) {}
    std::uint64_t generation() const { return generation_; }

private:
    std::uint64_t generation_;
};

}  // namespace DidadivuTransport
