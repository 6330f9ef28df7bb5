/*
 * Cuts one encoded access unit into video datagrams that keep to the payload limit. The piece
 * count is settled before the loop, since each header carries it, and the pieces then follow in
 * byte order, so joining their payloads gives the unit back.
 */
#include "capture-smoke/CaptureSmokePacketizer.h"

#include <algorithm>
#include <limits>

namespace CaptureSmoke {

using DidadivuProtocol::DatagramFlags;
using DidadivuProtocol::VideoDatagram;

std::vector<VideoDatagram> CaptureSmokePacketizer::datagrams(const DidadivuMedia::EncodedAccessUnit& unit) const {
    // A limit of zero would otherwise divide by zero in the next line.
    const std::size_t pieceSize = std::max<std::size_t>(maxPayloadBytes, 1);
    // Rounds up: 3000 bytes at 1200 a piece give 4199 / 1200 = 3. An empty unit still counts as
    // one piece, marked both frameStart and frameEnd.
    const std::size_t count = std::max<std::size_t>((unit.data.size() + pieceSize - 1) / pieceSize, 1);
    // Index and count are narrowed to 16 bits below, so 65535 pieces is the most a unit may need.
    if (count > std::numeric_limits<std::uint16_t>::max()) {
        throw DidadivuProtocol::ProtocolError::payloadLengthMismatch(std::numeric_limits<std::uint16_t>::max(),
                                                                     static_cast<std::int64_t>(count));
    }
    std::vector<VideoDatagram> result;
    result.reserve(count);
    for (std::size_t j = 0; j < count; ++j) {
        DatagramFlags flags;
        if (unit.isIDR) flags.insert(DatagramFlags::keyframe);
        if (unit.includesConfiguration) flags.insert(DatagramFlags::config);
        if (j == 0) flags.insert(DatagramFlags::frameStart);
        if (j + 1 == count) flags.insert(DatagramFlags::frameEnd);
        const std::size_t begin = j * pieceSize;
        const std::size_t end = std::min(begin + pieceSize, unit.data.size());
        Support::Bytes piece(unit.data.begin() + static_cast<std::ptrdiff_t>(begin),
                             unit.data.begin() + static_cast<std::ptrdiff_t>(end));
        result.push_back(VideoDatagram::make(sessionID, streamID, unit.frameID, static_cast<std::uint16_t>(j),
                                             static_cast<std::uint16_t>(count), unit.timestampUs, flags,
                                             std::move(piece)));
    }
    return result;
}

}  // namespace CaptureSmoke
