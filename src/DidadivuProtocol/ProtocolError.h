#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace DidadivuProtocol {

// The one error of every codec of the client protocol. Values compare equal
// when kind and payload are equal.
class ProtocolError : public std::exception {
public:
    enum class Kind {
        protocolVersionMismatch,       // first = version found
        chunkIndexOutOfRange,          // first = index, second = count
        payloadLengthMismatch,         // first = expected, second = actual
        unsupportedFlags,              // first = flags found
        controlPayloadLengthMismatch,  // first = expected (length field), second = actual
        messageTooShort,
        chunkCountZero,
        invalidControlMessage,
    };

    static ProtocolError protocolVersionMismatch(std::uint16_t version) {
        return ProtocolError(Kind::protocolVersionMismatch, version, 0);
    }
    static ProtocolError chunkIndexOutOfRange(std::uint16_t index, std::uint16_t count) {
        return ProtocolError(Kind::chunkIndexOutOfRange, index, count);
    }
    static ProtocolError payloadLengthMismatch(std::uint16_t expected, std::int64_t actual) {
        return ProtocolError(Kind::payloadLengthMismatch, expected, actual);
    }
    static ProtocolError unsupportedFlags(std::uint16_t flags) {
        return ProtocolError(Kind::unsupportedFlags, flags, 0);
    }
    static ProtocolError controlPayloadLengthMismatch(std::uint32_t expected, std::int64_t actual) {
        return ProtocolError(Kind::controlPayloadLengthMismatch, expected, actual);
    }
    static ProtocolError messageTooShort() { return ProtocolError(Kind::messageTooShort, 0, 0); }
    static ProtocolError chunkCountZero() { return ProtocolError(Kind::chunkCountZero, 0, 0); }
    static ProtocolError invalidControlMessage() { return ProtocolError(Kind::invalidControlMessage, 0, 0); }

    Kind kind() const { return kind_; }
    // The version, index, flags or expected length, by kind.
    std::uint32_t first() const { return first_; }
    // The count or actual length, by kind.
    std::int64_t second() const { return second_; }

    const char* what() const noexcept override { return text_.c_str(); }

    friend bool operator==(const ProtocolError& a, const ProtocolError& b) {
        return a.kind_ == b.kind_ && a.first_ == b.first_ && a.second_ == b.second_;
    }

private:
    ProtocolError(Kind kind, std::uint32_t first, std::int64_t second);

    Kind kind_;
    std::uint32_t first_;
    std::int64_t second_;
    std::string text_;
};

}  // namespace DidadivuProtocol
