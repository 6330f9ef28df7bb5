#pragma once

#include <cstdint>
#include <deque>

#include "DidadivuInput/InputLatencySample.h"

namespace DidadivuInput {

// A sliding window of the most recent input latencies plus a running count.
// A plain value without a lock: its owner serializes access.
class InputLatencyStats {
public:
    // The window keeps at least one value.
    explicit InputLatencyStats(std::int64_t windowSize);

    void record(const InputLatencySample& sample);
    void reset();

    // Samples recorded since creation or the last reset.
    std::int64_t count() const { return totalCount_; }
    // 0 for an empty window.
    double averageMs() const;
    // The value at index ceil(0.95 * n) - 1 of the sorted window; 0 when empty.
    double p95Ms() const;

    std::int64_t windowSize() const { return windowSize_; }
    std::int64_t totalCount() const { return totalCount_; }
    // Oldest first.
    const std::deque<double>& window() const { return window_; }

    friend bool operator==(const InputLatencyStats&, const InputLatencyStats&) = default;

private:
    std::int64_t windowSize_;
    std::int64_t totalCount_ = 0;
    std::deque<double> window_;
};

}  // namespace DidadivuInput
