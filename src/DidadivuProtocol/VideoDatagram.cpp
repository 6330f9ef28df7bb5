/*
 * Converts between raw datagram bytes and a header with its payload. Both make and decode end in
 * the constructor, which enforces that the payload size equals the header's length field, so
 * encode can write the two parts without checking again.
 */
#include "DidadivuProtocol/VideoDatagram.h"

#include <limits>

#include "DidadivuProtocol/ProtocolError.h"

namespace DidadivuProtocol {
namespace {

constexpr std::size_t maxPayload = std::numeric_limits<std::uint16_t>::max();

// Reports 65535 as the expected length and the real size as the actual one.
void checkPayloadLimit(std::size_t size) {
    if (size > maxPayload) {
        throw ProtocolError::payloadLengthMismatch(static_cast<std::uint16_t>(maxPayload),
                                                   static_cast<std::int64_t>(size));
    }
}

}  // namespace

VideoDatagram::VideoDatagram(DatagramHeader header, Support::Bytes payload)
    : header_(std::move(header)), payload_(std::move(payload)) {
    checkPayloadLimit(payload_.size());
    // A header announcing 100 bytes with a payload of 90 throws with expected 100 and actual 90.
    if (payload_.size() != header_.payloadLength()) {
        throw ProtocolError::payloadLengthMismatch(header_.payloadLength(), static_cast<std::int64_t>(payload_.size()));
    }
}

VideoDatagram VideoDatagram::make(const Support::Uuid& sessionID, std::uint16_t streamID, std::uint64_t frameID,
                                  std::uint16_t chunkIndex, std::uint16_t chunkCount, std::uint64_t timestampUs,
                                  DatagramFlags flags, Support::Bytes payload) {
    // Must come before the cast to 16 bits below, which would turn 65536 into 0.
    checkPayloadLimit(payload.size());
    DatagramHeader header({.protocolVersion = protocolVersion,
                           .sessionID = sessionID,
                           .streamID = streamID,
                           .frameID = frameID,
                           .chunkIndex = chunkIndex,
                           .chunkCount = chunkCount,
                           .timestampUs = timestampUs,
                           .flags = flags,
                           .payloadLength = static_cast<std::uint16_t>(payload.size())});
    return VideoDatagram(std::move(header), std::move(payload));
}

VideoDatagram VideoDatagram::decode(std::span<const std::uint8_t> bytes) {
    // Keeps the subtraction below from wrapping and the subspan in range. With the 44-byte header,
    // 43 bytes throw here, while 44 bytes leave an empty payload.
    if (bytes.size() < datagramHeaderSize) throw ProtocolError::messageTooShort();
    DatagramHeader header = DatagramHeader::decode(bytes, bytes.size() - datagramHeaderSize);
    const auto payload = bytes.subspan(datagramHeaderSize);
    return VideoDatagram(std::move(header), Support::Bytes(payload.begin(), payload.end()));
}

Support::Bytes VideoDatagram::encode() const {
    Support::BigEndianWriter w(datagramHeaderSize + payload_.size());
    header_.encode(w);
    w.writeBytes(payload_);
    return w.take();
}

}  // namespace DidadivuProtocol
