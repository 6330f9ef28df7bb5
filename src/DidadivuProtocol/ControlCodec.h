#pragma once

#include <cstdint>
#include <span>

#include "DidadivuProtocol/ControlMessage.h"
#include "Support/BigEndian.h"

// Control frames: a 4-byte big-endian length followed by the message's JSON
// text. Both directions validate the message.
namespace DidadivuProtocol::ControlCodec {

// Throws the ProtocolError of validation or a ControlJsonError of the writer.
Support::Bytes encode(const ControlMessage& message);

// Takes exactly one frame, length field included. Throws
// ProtocolError::messageTooShort, ProtocolError::controlPayloadLengthMismatch,
// a ControlJsonError for malformed JSON, or the ProtocolError of validation.
ControlMessage decode(std::span<const std::uint8_t> frame);

}  // namespace DidadivuProtocol::ControlCodec
