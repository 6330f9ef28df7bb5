#pragma once

#include <ngtcp2/ngtcp2.h>
#include <cstddef>
#include <cstdint>
#include <deque>

#include "Support/BigEndian.h"

namespace DidadivuTransport {

// The outgoing bytes of one QUIC stream. The QUIC library refers to sent
// bytes until the peer acknowledges them, so every queued chunk stays in
// place, unmoved, until its last byte is acknowledged; then it is freed.
class QuicSendBuffer {
public:
    void append(Support::Bytes bytes);
    // The stream ends after the bytes queued so far.
    void finish() { finRequested_ = true; }

    // Up to `capacity` vectors over the bytes not yet handed to the library.
    std::size_t unsentVectors(ngtcp2_vec* out, std::size_t capacity) const;
    std::uint64_t unsentBytes() const { return endOffset_ - sentOffset_; }
    bool hasUnsent() const { return unsentBytes() != 0 || (finRequested_ && !finSent_); }
    // The library took `count` more bytes (and the end of the stream when fin).
    void markSent(std::uint64_t count, bool fin);
    bool finSent() const { return finSent_; }
    bool finRequested() const { return finRequested_; }

    // The peer acknowledged everything below offset + length. Returns how many
    // bytes became acknowledged by this call.
    std::uint64_t acknowledge(std::uint64_t offset, std::uint64_t length);
    // Queued bytes not yet acknowledged.
    std::uint64_t unacknowledgedBytes() const { return endOffset_ - ackedOffset_; }
    // Drops everything (the stream is gone); returns the bytes dropped unacknowledged.
    std::uint64_t clear();

private:
    std::deque<Support::Bytes> chunks_;
    std::uint64_t chunksBase_ = 0;   // stream offset of chunks_.front()[0]
    std::uint64_t endOffset_ = 0;    // offset after the last queued byte
    std::uint64_t sentOffset_ = 0;   // offset of the first byte not yet sent
    std::uint64_t ackedOffset_ = 0;  // every byte below it is acknowledged
    std::size_t sendIndex_ = 0;      // chunk holding sentOffset_
    std::uint64_t sendIndexBase_ = 0;
    bool finRequested_ = false;
    bool finSent_ = false;
};

}  // namespace DidadivuTransport
