#pragma once

#include <cmath>
#include <concepts>
#include <limits>
#include <optional>

namespace Support {

// Converts a double to an integer type, truncating toward zero. NaN,
// infinities and values outside the target range give nullopt.
template <std::integral T>
std::optional<T> checkedIntegral(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    const double truncated = std::trunc(value);
    // Compare against the exclusive upper bound 2^digits, which a double holds exactly.
    const double upper = std::ldexp(1.0, std::numeric_limits<T>::digits);
    const double lower = std::numeric_limits<T>::is_signed ? -upper : 0.0;
    if (truncated < lower || truncated >= upper) return std::nullopt;
    return static_cast<T>(truncated);
}

// Like checkedIntegral but saturates: NaN gives `fallback`, out-of-range
// values give the nearest limit.
template <std::integral T>
T clampedIntegral(double value, T fallback = 0) {
    if (std::isnan(value)) return fallback;
    if (auto v = checkedIntegral<T>(value)) return *v;
    return value < 0 ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
}

// True when `value` is a whole number representable in T exactly.
template <std::integral T>
bool isWholeIn(double value) {
    auto v = checkedIntegral<T>(value);
    return v && static_cast<double>(*v) == value;
}

}  // namespace Support
