/*
 * Puts the steady clock and chrono durations into ngtcp2's nanosecond types, so that timestamps
 * and timeouts can be added and compared as plain integers.
 */
#pragma once

#include <ngtcp2/ngtcp2.h>
#include <chrono>

namespace DidadivuTransport {

// QUIC timestamps: nanoseconds of the steady clock.
inline ngtcp2_tstamp quicTimestamp() {
    return static_cast<ngtcp2_tstamp>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

inline ngtcp2_duration quicDuration(std::chrono::nanoseconds duration) {
    return static_cast<ngtcp2_duration>(duration.count());
}

}  // namespace DidadivuTransport
