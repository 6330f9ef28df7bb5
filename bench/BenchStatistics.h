#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

// Order statistics the benchmark programs print.
namespace Bench {

// The value below which a fraction `q` of the samples lie (nearest rank); 0
// for no samples.
inline double percentile(std::vector<double> values, double q) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto index = std::min(values.size() - 1, static_cast<std::size_t>(q * static_cast<double>(values.size())));
    return values[index];
}

struct Percentiles {
    double median = 0;
    double p95 = 0;
};

inline Percentiles percentiles(const std::vector<double>& values) {
    return {percentile(values, 0.5), percentile(values, 0.95)};
}

}  // namespace Bench
