#pragma once

#include <cstdint>
#include <span>

#include "DidadivuProtocol/DatagramHeader.h"

namespace DidadivuProtocol {

// One chunk of an encoded video frame as a QUIC datagram: the 44-byte header,
// then exactly payloadLength bytes (at most 65535).
class VideoDatagram {
public:
    // Throws ProtocolError::payloadLengthMismatch when the payload exceeds
    // 65535 bytes or differs from header.payloadLength().
    VideoDatagram(DatagramHeader header, Support::Bytes payload);

    // Builds the header with version 2 and payloadLength = payload size.
    // Throws ProtocolError.
    static VideoDatagram make(const Support::Uuid& sessionID, std::uint16_t streamID, std::uint64_t frameID,
                              std::uint16_t chunkIndex, std::uint16_t chunkCount, std::uint64_t timestampUs,
                              DatagramFlags flags, Support::Bytes payload);

    static VideoDatagram decode(std::span<const std::uint8_t> bytes);
    Support::Bytes encode() const;

    const DatagramHeader& header() const { return header_; }
    const Support::Bytes& payload() const { return payload_; }
    // Hands the payload over, leaving the datagram's payload empty.
    Support::Bytes takePayload() && { return std::move(payload_); }

    friend bool operator==(const VideoDatagram&, const VideoDatagram&) = default;

private:
    DatagramHeader header_;
    Support::Bytes payload_;
};

}  // namespace DidadivuProtocol
