#pragma once

#include <string>

namespace Support {

// Formats `value` with exactly `precision` digits after the point ("%.2f"),
// independent of any locale. Non-finite values give "nan", "inf" or "-inf".
std::string formatFixed(double value, int precision);

}  // namespace Support
