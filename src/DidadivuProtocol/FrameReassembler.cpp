/*
 * Stores chunks in pendingFrames_ by frame number and joins them once as many indexes are stored
 * as the frame has chunks. pendingOrder_ holds the same keys in order of first arrival, so both
 * containers must change together: a key left only in the queue would make at() throw in
 * dropExpired. A frame leaves by completion, by the byte limit, by eviction or by timeout, and all
 * but completion raise droppedIncompleteCount_.
 */
#include "DidadivuProtocol/FrameReassembler.h"

#include <algorithm>

#include "DidadivuProtocol/Constants.h"

namespace DidadivuProtocol {

void FrameReassembler::removePending(std::uint64_t frameID) {
    pendingFrames_.erase(frameID);
    const auto it = std::find(pendingOrder_.begin(), pendingOrder_.end(), frameID);
    if (it != pendingOrder_.end()) pendingOrder_.erase(it);
}

std::vector<AssembledFrame> FrameReassembler::accept(std::span<const std::uint8_t> bytes,
                                                     std::uint64_t arrivalTimestampUs) {
    const VideoDatagram datagram = VideoDatagram::decode(bytes);
    return accept(datagram, arrivalTimestampUs);
}

std::vector<AssembledFrame> FrameReassembler::accept(const VideoDatagram& datagram, std::uint64_t arrivalTimestampUs) {
    const DatagramHeader& header = datagram.header();
    const std::uint64_t key = header.frameID();

    auto found = pendingFrames_.find(key);
    if (found == pendingFrames_.end()) {
        PendingFrame frame;
        frame.firstArrivalUs = arrivalTimestampUs;
        frame.chunkCount = header.chunkCount();
        frame.sessionID = header.sessionID();
        frame.streamID = header.streamID();
        frame.frameID = key;
        frame.timestampUs = header.timestampUs();
        frame.flags = header.flags();
        found = pendingFrames_.emplace(key, std::move(frame)).first;
        pendingOrder_.push_back(key);
    }

    PendingFrame& frame = found->second;
    // A datagram that disagrees with the frame's chunk count cannot belong to
    // it; storing it would let a frame count as whole with an index missing.
    // The header checks already keep chunkIndex below the datagram's own count.
    const bool belongs = header.chunkCount() == frame.chunkCount && header.chunkIndex() < frame.chunkCount;
    if (belongs) {
        frame.flags |= header.flags();
        // A repeated chunk is skipped, so the first copy stays and storedBytes counts it once.
        if (!frame.chunks.contains(header.chunkIndex())) {
            // Passing the limit gives up the whole frame, not just this chunk. `frame` dangles
            // after removePending, hence the immediate return.
            if (frame.storedBytes + datagram.payload().size() > maxPendingFrameBytes) {
                removePending(key);
                ++droppedIncompleteCount_;
                return {};
            }
            frame.storedBytes += datagram.payload().size();
            frame.chunks.emplace(header.chunkIndex(), datagram.payload());
        }
    }

    // Runs before the completeness check, so a new frame can push out the oldest one even if this
    // datagram completes it. The return value doesn't report the eviction; only the counter shows
    // it.
    while (pendingFrames_.size() > maxInflightFrames) {
        const std::uint64_t oldest = pendingOrder_.front();
        pendingOrder_.pop_front();
        pendingFrames_.erase(oldest);
        ++droppedIncompleteCount_;
    }

    // Looked up again because the eviction above may have erased the entry.
    const auto pending = pendingFrames_.find(key);
    if (!belongs || pending == pendingFrames_.end()) return {};
    PendingFrame& candidate = pending->second;
    // Every stored index is below chunkCount, so a full map holds each index
    // 0..chunkCount-1 exactly once.
    if (candidate.chunks.size() != candidate.chunkCount) return {};

    AssembledFrame assembled;
    assembled.sessionID = candidate.sessionID;
    assembled.streamID = candidate.streamID;
    assembled.frameID = candidate.frameID;
    assembled.timestampUs = candidate.timestampUs;
    assembled.flags = candidate.flags;
    assembled.payload.reserve(candidate.storedBytes);
    // The map iterates by rising index, so chunks that arrived as 2, 0, 1 are joined as 0, 1, 2.
    for (const auto& [index, payload] : candidate.chunks) {
        assembled.payload.insert(assembled.payload.end(), payload.begin(), payload.end());
    }
    removePending(key);

    // The queue gets a copy, since the original is moved to the caller below.
    completeQueue_.push_back(assembled);
    while (completeQueue_.size() > maxCompleteFrames) completeQueue_.pop_front();
    return {std::move(assembled)};
}

std::vector<DroppedFrame> FrameReassembler::dropExpired(std::uint64_t nowUs) {
    std::vector<DroppedFrame> dropped;
    for (auto it = pendingOrder_.begin(); it != pendingOrder_.end();) {
        const PendingFrame& frame = pendingFrames_.at(*it);
        // The first test keeps the unsigned subtraction from wrapping: with arrival 80 and now 50
        // the difference would be huge and the frame would expire at once.
        if (nowUs >= frame.firstArrivalUs && nowUs - frame.firstArrivalUs >= incompleteFrameTimeoutUs) {
            dropped.push_back(DroppedFrame{frame.frameID, ErrorCode::incompleteFrameDropped});
            // The map entry goes first because erasing from the queue invalidates `it`.
            pendingFrames_.erase(*it);
            it = pendingOrder_.erase(it);
            ++droppedIncompleteCount_;
        } else {
            ++it;
        }
    }
    return dropped;
}

}  // namespace DidadivuProtocol
