/*
 * Turns single C++ values into JSON text. The optional overloads forward a present value to the
 * plain overload of the same name and write null for an absent one, so absent and non-finite
 * decimals look the same in the output.
 */
#include "DidadivuDiagnostics/RawJSON.h"

#include <cmath>

#include "DidadivuDiagnostics/JSONEscaping.h"
#include "Support/FixedFormat.h"

namespace DidadivuDiagnostics::RawJSON {

std::string string(std::string_view text) { return quotedJSONText(text); }

std::string boolean(bool value) { return value ? "true" : "false"; }

std::string integer(std::int64_t value) { return std::to_string(value); }

std::string unsignedInteger(std::uint64_t value) { return std::to_string(value); }

std::string fixed(double value, int precision) {
    if (!std::isfinite(value)) return null();
    return Support::formatFixed(value, precision);
}

std::string null() { return "null"; }

std::string integer(std::optional<std::int64_t> value) { return value ? integer(*value) : null(); }

std::string fixed(std::optional<double> value, int precision) { return value ? fixed(*value, precision) : null(); }

}  // namespace DidadivuDiagnostics::RawJSON
