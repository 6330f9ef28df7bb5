/*
 * Keeps recent latencies in arrival order and computes the average and 95th percentile from them
 * on request. The total count keeps growing after old values leave the window. Resetting clears
 * both but keeps the window size.
 */
#include "DidadivuInput/InputLatencyStats.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace DidadivuInput {

InputLatencyStats::InputLatencyStats(std::int64_t windowSize) : windowSize_(std::max<std::int64_t>(windowSize, 1)) {}

void InputLatencyStats::record(const InputLatencySample& sample) {
    ++totalCount_;
    window_.push_back(sample.latencyMs);
    while (static_cast<std::int64_t>(window_.size()) > windowSize_) window_.pop_front();
}

void InputLatencyStats::reset() {
    totalCount_ = 0;
    window_.clear();
}

double InputLatencyStats::averageMs() const {
    if (window_.empty()) return 0;
    double sum = 0;
    for (double v : window_) sum += v;
    return sum / static_cast<double>(window_.size());
}

double InputLatencyStats::p95Ms() const {
    if (window_.empty()) return 0;
    // Sorting works on a copy, because record() relies on arrival order to drop the oldest value.
    std::vector<double> sorted(window_.begin(), window_.end());
    // A total order (NaN last) so that a bad value cannot break the sort.
    std::sort(sorted.begin(), sorted.end(), [](double a, double b) { return std::isnan(b) ? !std::isnan(a) : a < b; });
    const auto n = static_cast<std::int64_t>(sorted.size());
    // With 30 values, 28.5 rounds up to 29 and the index is 28; with 10 values it is 9, the
    // largest.
    auto index = static_cast<std::int64_t>(std::ceil(0.95 * static_cast<double>(n))) - 1;
    index = std::clamp<std::int64_t>(index, 0, n - 1);
    return sorted[static_cast<std::size_t>(index)];
}

}  // namespace DidadivuInput
