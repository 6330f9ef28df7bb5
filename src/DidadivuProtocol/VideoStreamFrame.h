#pragma once

#include <cstddef>
#include <cstdint>

#include "DidadivuProtocol/Constants.h"
#include "DidadivuProtocol/DatagramFlags.h"
#include "DidadivuProtocol/ProtocolError.h"
#include "Support/BigEndian.h"
#include "Support/Uuid.h"

namespace DidadivuProtocol {

// One whole encoded video frame on the video stream. The host only writes it.
struct VideoStreamFrame {
    static constexpr std::size_t headerSize = streamFrameHeaderSize;

    Support::Uuid sessionID;
    std::uint64_t frameID = 0;
    std::uint64_t timestampUs = 0;
    DatagramFlags flags;
    Support::Bytes payload = {};

    // Length (36 + payload size), version, session, frame, timestamp, flags,
    // payload. Throws ProtocolError::controlPayloadLengthMismatch when the
    // payload is too large for the 32-bit length field.
    Support::Bytes encode() const;

    friend bool operator==(const VideoStreamFrame&, const VideoStreamFrame&) = default;
};

}  // namespace DidadivuProtocol
