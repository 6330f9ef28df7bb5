/*
 * Turns a double into decimal text through std::to_chars, which ignores the locale, once NaN and
 * infinities are dealt with.
 */
#include "Support/FixedFormat.h"

#include <charconv>
#include <cmath>

namespace Support {

std::string formatFixed(double value, int precision) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    if (precision < 0) precision = 0;
    // The largest double has 309 digits before the point.
    char buffer[400];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, precision);
    if (result.ec != std::errc()) return "nan";
    return std::string(buffer, result.ptr);
}

}  // namespace Support
