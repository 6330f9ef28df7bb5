/*
 * Builds the message once, at construction, so that what() can return a pointer into the stored
 * string without formatting anything. The text takes no part in comparison.
 */
#include "DidadivuProtocol/ProtocolError.h"

namespace DidadivuProtocol {

ProtocolError::ProtocolError(Kind kind, std::uint32_t first, std::int64_t second)
    : kind_(kind), first_(first), second_(second) {
    const std::string a = std::to_string(first);
    const std::string b = std::to_string(second);
    // Only kinds with a payload put numbers in the text: index 5 with count 3 gives
    // "chunkIndexOutOfRange(index: 5, count: 3)".
    switch (kind) {
    case Kind::protocolVersionMismatch: text_ = "protocolVersionMismatch(" + a + ")"; break;
    case Kind::chunkIndexOutOfRange: text_ = "chunkIndexOutOfRange(index: " + a + ", count: " + b + ")"; break;
    case Kind::payloadLengthMismatch: text_ = "payloadLengthMismatch(expected: " + a + ", actual: " + b + ")"; break;
    case Kind::unsupportedFlags: text_ = "unsupportedFlags(" + a + ")"; break;
    case Kind::controlPayloadLengthMismatch:
        text_ = "controlPayloadLengthMismatch(expected: " + a + ", actual: " + b + ")";
        break;
    case Kind::messageTooShort: text_ = "messageTooShort"; break;
    case Kind::chunkCountZero: text_ = "chunkCountZero"; break;
    case Kind::invalidControlMessage: text_ = "invalidControlMessage"; break;
    }
}

}  // namespace DidadivuProtocol
