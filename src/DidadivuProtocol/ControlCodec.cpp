/*
 * Turns a control message into one length-prefixed JSON frame and back. Encoding validates before
 * it writes, and decoding checks the length before it parses, then validates by constructing the
 * message.
 */
#include "DidadivuProtocol/ControlCodec.h"

#include <limits>
#include <string_view>

#include "DidadivuProtocol/ControlJsonError.h"
#include "DidadivuProtocol/ControlMessageJson.h"

namespace DidadivuProtocol::ControlCodec {

Support::Bytes encode(const ControlMessage& message) {
    message.validate();
    Support::Bytes frame;
    frame.reserve(256);
    // Keeps room for the length, which is known only after the JSON is written: 30 bytes of JSON
    // give a 34-byte frame with length 30.
    frame.resize(4);
    ControlMessageJson::write(message.fields(), frame);
    const std::size_t length = frame.size() - 4;
    if (length > std::numeric_limits<std::uint32_t>::max()) {
        throw ControlJsonError(ControlJsonError::Kind::tooLarge, {}, std::to_string(length) + " bytes");
    }
    Support::storeBigEndian32(frame.data(), static_cast<std::uint32_t>(length));
    return frame;
}

ControlMessage decode(std::span<const std::uint8_t> frame) {
    Support::BigEndianReader reader(frame);
    const auto length = reader.readUInt32();
    if (!length) throw ProtocolError::messageTooShort();
    const std::size_t bodySize = reader.remaining();
    // A body that is too long is refused as well as one that is too short.
    if (bodySize != *length) {
        throw ProtocolError::controlPayloadLengthMismatch(*length, static_cast<std::int64_t>(bodySize));
    }
    const auto body = frame.subspan(4);
    const std::string_view json(reinterpret_cast<const char*>(body.data()), body.size());
    return ControlMessage(ControlMessageJson::read(json));
}

}  // namespace DidadivuProtocol::ControlCodec
