#pragma once

#include <cstddef>
#include <vector>

#include "DidadivuMedia/EncodedAccessUnit.h"
#include "DidadivuProtocol/VideoDatagram.h"
#include "Support/Uuid.h"

namespace CaptureSmoke {

// Cuts an access unit into video datagrams of stream 1 for the capture
// self-test: consecutive pieces of at most `maxPayloadBytes`, frame start on
// the first, frame end on the last, keyframe and config as the unit says.
struct CaptureSmokePacketizer {
    static constexpr std::uint16_t streamID = 1;

    Support::Uuid sessionID = Support::Uuid::random();
    std::size_t maxPayloadBytes = 1200;

    // Throws DidadivuProtocol::ProtocolError when the unit needs more than
    // 65535 pieces.
    std::vector<DidadivuProtocol::VideoDatagram> datagrams(const DidadivuMedia::EncodedAccessUnit& unit) const;
};

}  // namespace CaptureSmoke
