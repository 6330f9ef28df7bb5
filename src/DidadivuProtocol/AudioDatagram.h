#pragma once

#include <cstdint>
#include <span>

#include "DidadivuProtocol/Constants.h"
#include "DidadivuProtocol/ProtocolError.h"
#include "Support/BigEndian.h"

namespace DidadivuProtocol {

// The 20-byte header of an audio datagram: version, stream, packet, time.
class AudioDatagramHeader {
public:
    // Throws protocolVersionMismatch for a version other than 2 and
    // invalidControlMessage for a stream other than 2.
    AudioDatagramHeader(std::uint16_t protocolVersion, std::uint16_t streamID, std::uint64_t packetID,
                        std::uint64_t timestampUs);

    // Reads the first 20 bytes. Throws ProtocolError.
    static AudioDatagramHeader decode(std::span<const std::uint8_t> bytes);
    Support::Bytes encode() const;
    void encode(Support::BigEndianWriter& writer) const;

    std::uint16_t protocolVersion() const { return protocolVersion_; }
    std::uint16_t streamID() const { return streamID_; }
    std::uint64_t packetID() const { return packetID_; }
    std::uint64_t timestampUs() const { return timestampUs_; }

    friend bool operator==(const AudioDatagramHeader&, const AudioDatagramHeader&) = default;

private:
    std::uint16_t protocolVersion_;
    std::uint16_t streamID_;
    std::uint64_t packetID_;
    std::uint64_t timestampUs_;
};

// One encoded audio packet as a QUIC datagram: the header, then the payload to
// the end of the datagram (there is no length field).
struct AudioDatagram {
    AudioDatagram(AudioDatagramHeader header, Support::Bytes payload) : header(header), payload(std::move(payload)) {}
    // Version 2 and stream 2.
    AudioDatagram(std::uint64_t packetID, std::uint64_t timestampUs, Support::Bytes payload)
        : header(protocolVersion, audioStreamID, packetID, timestampUs), payload(std::move(payload)) {}

    static AudioDatagram decode(std::span<const std::uint8_t> bytes);
    Support::Bytes encode() const;

    AudioDatagramHeader header;
    Support::Bytes payload;

    friend bool operator==(const AudioDatagram&, const AudioDatagram&) = default;
};

}  // namespace DidadivuProtocol
