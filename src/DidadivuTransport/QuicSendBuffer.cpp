/*
 * Queues a stream's outgoing chunks and tracks three stream offsets over them: acknowledged, sent
 * and end, in that order. Bytes enter through append, unsentVectors lends pointers to them without
 * copying, markSent moves the sent offset, and acknowledge frees whole chunks at the front. The
 * class takes no lock, so callers must not use it from two threads at once.
 */
#include "DidadivuTransport/QuicSendBuffer.h"

#include <algorithm>
#include <utility>

namespace DidadivuTransport {

void QuicSendBuffer::append(Support::Bytes bytes) {
    if (bytes.empty() || finRequested_) return;
    endOffset_ += bytes.size();
    chunks_.push_back(std::move(bytes));
}

std::size_t QuicSendBuffer::unsentVectors(ngtcp2_vec* out, std::size_t capacity) const {
    std::size_t count = 0;
    std::uint64_t base = sendIndexBase_;
    for (std::size_t i = sendIndex_; i < chunks_.size() && count < capacity; ++i) {
        const Support::Bytes& chunk = chunks_[i];
        // With chunks of 100 and 50 bytes and 120 sent, the walk starts at the second chunk, base
        // 100, so skip is 20 and 30 bytes remain.
        std::uint64_t skip = sentOffset_ > base ? sentOffset_ - base : 0;
        if (skip < chunk.size()) {
            out[count].base = const_cast<std::uint8_t*>(chunk.data()) + skip;
            out[count].len = static_cast<std::size_t>(chunk.size() - skip);
            ++count;
        }
        base += chunk.size();
    }
    return count;
}

void QuicSendBuffer::markSent(std::uint64_t count, bool fin) {
    sentOffset_ = std::min(endOffset_, sentOffset_ + count);
    while (sendIndex_ < chunks_.size() && sendIndexBase_ + chunks_[sendIndex_].size() <= sentOffset_) {
        sendIndexBase_ += chunks_[sendIndex_].size();
        ++sendIndex_;
    }
    if (fin && sentOffset_ == endOffset_) finSent_ = true;
}

std::uint64_t QuicSendBuffer::acknowledge(std::uint64_t offset, std::uint64_t length) {
    std::uint64_t newAcked = std::min(endOffset_, offset + length);
    if (newAcked <= ackedOffset_) return 0;
    std::uint64_t released = newAcked - ackedOffset_;
    ackedOffset_ = newAcked;
    while (!chunks_.empty() && chunksBase_ + chunks_.front().size() <= ackedOffset_ && sendIndex_ > 0) {
        chunksBase_ += chunks_.front().size();
        chunks_.pop_front();
        // Popping the front shifts the remaining chunks down by one, so the index follows.
        --sendIndex_;
    }
    return released;
}

std::uint64_t QuicSendBuffer::clear() {
    std::uint64_t dropped = endOffset_ - ackedOffset_;
    chunks_.clear();
    chunksBase_ = endOffset_;
    sentOffset_ = endOffset_;
    ackedOffset_ = endOffset_;
    sendIndex_ = 0;
    sendIndexBase_ = endOffset_;
    return dropped;
}

}  // namespace DidadivuTransport
