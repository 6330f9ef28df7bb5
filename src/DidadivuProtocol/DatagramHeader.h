#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "DidadivuProtocol/Constants.h"
#include "DidadivuProtocol/DatagramFlags.h"
#include "DidadivuProtocol/ProtocolError.h"
#include "Support/BigEndian.h"
#include "Support/Uuid.h"

namespace DidadivuProtocol {

// The values a video datagram header is built from.
struct DatagramHeaderFields {
    std::uint16_t protocolVersion = ::DidadivuProtocol::protocolVersion;
    Support::Uuid sessionID = {};
    std::uint16_t streamID = 0;
    std::uint64_t frameID = 0;
    std::uint16_t chunkIndex = 0;  // counted from 0
    std::uint16_t chunkCount = 1;
    std::uint64_t timestampUs = 0;
    DatagramFlags flags = {};
    std::uint16_t payloadLength = 0;

    friend bool operator==(const DatagramHeaderFields&, const DatagramHeaderFields&) = default;
};

// The 44-byte header of a video datagram. Every header that exists has
// passed the header checks.
class DatagramHeader {
public:
    using Fields = DatagramHeaderFields;

    // Checks with the payload size taken as payloadLength. Throws ProtocolError.
    explicit DatagramHeader(const Fields& fields);

    // Reads the first 44 bytes (later ones are ignored) and checks them; the
    // payload size compared with payloadLength is `payloadByteCount`, or
    // payloadLength itself when none is given. Throws ProtocolError.
    static DatagramHeader decode(std::span<const std::uint8_t> bytes,
                                 std::optional<std::size_t> payloadByteCount = std::nullopt);
    Support::Bytes encode() const;
    void encode(Support::BigEndianWriter& writer) const;

    std::uint16_t protocolVersion() const { return f_.protocolVersion; }
    const Support::Uuid& sessionID() const { return f_.sessionID; }
    std::uint16_t streamID() const { return f_.streamID; }
    std::uint64_t frameID() const { return f_.frameID; }
    std::uint16_t chunkIndex() const { return f_.chunkIndex; }
    std::uint16_t chunkCount() const { return f_.chunkCount; }
    std::uint64_t timestampUs() const { return f_.timestampUs; }
    DatagramFlags flags() const { return f_.flags; }
    std::uint16_t payloadLength() const { return f_.payloadLength; }
    const Fields& fields() const { return f_; }

    friend bool operator==(const DatagramHeader&, const DatagramHeader&) = default;

private:
    DatagramHeader(const Fields& fields, std::size_t payloadByteCount);
    Fields f_;
};

}  // namespace DidadivuProtocol
