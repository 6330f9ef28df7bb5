#pragma once

#include <string>
#include <string_view>

namespace DidadivuDiagnostics {

// Escapes text for the inside of a JSON string: backslash, double quote and
// every control character below U+0020; "/" and non-ASCII characters pass
// unchanged. Ill-formed UTF-8 is repaired with U+FFFD first, so the result is
// always valid UTF-8.
std::string escapeJSONText(std::string_view text);

// The text as a complete JSON string literal: quote, escaped text, quote.
std::string quotedJSONText(std::string_view text);

}  // namespace DidadivuDiagnostics
