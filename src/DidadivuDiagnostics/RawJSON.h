#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Values for the verbatim printer, each already JSON text.
namespace DidadivuDiagnostics::RawJSON {

std::string string(std::string_view text);  // escaped and quoted
std::string boolean(bool value);            // true / false
std::string integer(std::int64_t value);
std::string unsignedInteger(std::uint64_t value);
// Exactly `precision` digits after the point ("%.2f"), locale-free. A value
// that is not finite has no JSON number form and is written as null.
std::string fixed(double value, int precision = 2);
std::string null();

std::string integer(std::optional<std::int64_t> value);             // null when absent
std::string fixed(std::optional<double> value, int precision = 2);  // null when absent

}  // namespace DidadivuDiagnostics::RawJSON
