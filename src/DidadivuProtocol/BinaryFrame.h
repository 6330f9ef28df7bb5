#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>

#include "DidadivuProtocol/Constants.h"
#include "DidadivuProtocol/ProtocolError.h"
#include "Support/BigEndian.h"
#include "Support/Uuid.h"

// Helpers shared by the binary frame codecs of this module.
namespace DidadivuProtocol::BinaryFrame {

inline void writeUuid(Support::BigEndianWriter& w, const Support::Uuid& id) { w.writeBytes(id.bytes()); }

template <class T>
T required(std::optional<T> value) {
    if (!value) throw ProtocolError::messageTooShort();
    return *value;
}

inline Support::Uuid readUuid(Support::BigEndianReader& r) {
    const auto span = required(r.readBytes(16));
    Support::Uuid::Bytes bytes{};
    std::copy(span.begin(), span.end(), bytes.begin());
    return Support::Uuid(bytes);
}

// The layout that video stream frames and file chunks share: a 32-bit length
// of everything after it, the protocol version, an identifier, two 64-bit
// values, 16-bit flags and the payload (a 40-byte header,
// streamFrameHeaderSize). A payload too large for the length field is
// refused rather than truncated.
inline Support::Bytes encodeStreamFrame(const Support::Uuid& id, std::uint64_t first, std::uint64_t second,
                                        std::uint16_t flags, std::span<const std::uint8_t> payload) {
    constexpr std::uint64_t maxPayload = std::numeric_limits<std::uint32_t>::max() - (streamFrameHeaderSize - 4);
    if (payload.size() > maxPayload) {
        throw ProtocolError::controlPayloadLengthMismatch(static_cast<std::uint32_t>(maxPayload),
                                                          static_cast<std::int64_t>(payload.size()));
    }
    Support::BigEndianWriter w(streamFrameHeaderSize + payload.size());
    w.writeUInt32(static_cast<std::uint32_t>(streamFrameHeaderSize - 4 + payload.size()));
    w.writeUInt16(protocolVersion);
    writeUuid(w, id);
    w.writeUInt64(first);
    w.writeUInt64(second);
    w.writeUInt16(flags);
    w.writeBytes(payload);
    return w.take();
}

}  // namespace DidadivuProtocol::BinaryFrame
