#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <span>
#include <vector>

#include "DidadivuProtocol/DatagramFlags.h"
#include "DidadivuProtocol/ErrorCode.h"
#include "DidadivuProtocol/VideoDatagram.h"
#include "Support/BigEndian.h"
#include "Support/Uuid.h"

namespace DidadivuProtocol {

// A video frame put together from all its datagrams.
struct AssembledFrame {
    Support::Uuid sessionID;     // from the frame's first datagram
    std::uint16_t streamID = 0;  // from the frame's first datagram
    std::uint64_t frameID = 0;
    std::uint64_t timestampUs = 0;  // from the frame's first datagram
    DatagramFlags flags;            // union of the flags of every datagram
    Support::Bytes payload = {};    // chunk payloads in chunk-index order

    friend bool operator==(const AssembledFrame&, const AssembledFrame&) = default;
};

// A frame given up as incomplete.
struct DroppedFrame {
    std::uint64_t frameID = 0;
    ErrorCode code = ErrorCode::incompleteFrameDropped;

    friend bool operator==(const DroppedFrame&, const DroppedFrame&) = default;
};

// Collects video datagrams by frame number and hands out each frame once all
// its chunks are there. State stays bounded: at most 8 frames in progress,
// each holding at most maxPendingFrameBytes, and the 3 latest completed
// frames. Times are supplied by the caller; no clock is read. Not locked:
// one thread or serial queue at a time.
class FrameReassembler {
public:
    static constexpr std::size_t maxPendingFrameBytes = 16 * 1024 * 1024;

    FrameReassembler() = default;

    // Returns the frame this datagram completed, if any. A datagram whose
    // chunk count differs from the frame's first datagram is ignored.
    std::vector<AssembledFrame> accept(const VideoDatagram& datagram, std::uint64_t arrivalTimestampUs);
    // Decodes first; a decoding error is thrown and changes nothing.
    std::vector<AssembledFrame> accept(std::span<const std::uint8_t> bytes, std::uint64_t arrivalTimestampUs);

    // Removes and reports, oldest first, the frames whose first datagram came
    // at least 100 ms before `nowUs`.
    std::vector<DroppedFrame> dropExpired(std::uint64_t nowUs);

    const std::deque<AssembledFrame>& completeFrames() const { return completeQueue_; }
    std::size_t inflightFrameCount() const { return pendingFrames_.size(); }
    std::uint64_t droppedIncompleteCount() const { return droppedIncompleteCount_; }

private:
    struct PendingFrame {
        std::uint64_t firstArrivalUs = 0;
        std::uint16_t chunkCount = 0;
        Support::Uuid sessionID;
        std::uint16_t streamID = 0;
        std::uint64_t frameID = 0;
        std::uint64_t timestampUs = 0;
        DatagramFlags flags;
        std::map<std::uint16_t, Support::Bytes> chunks;
        std::size_t storedBytes = 0;
    };

    void removePending(std::uint64_t frameID);

    std::map<std::uint64_t, PendingFrame> pendingFrames_;
    std::deque<std::uint64_t> pendingOrder_;  // keys of pendingFrames_, oldest first
    std::deque<AssembledFrame> completeQueue_;
    std::uint64_t droppedIncompleteCount_ = 0;
};

}  // namespace DidadivuProtocol
