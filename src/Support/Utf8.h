#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Support {

bool isValidUtf8(std::string_view text);
// Replaces every ill-formed sequence with U+FFFD (maximal subpart rule).
std::string repairUtf8(std::string_view text);
// The longest prefix of valid UTF-8 `text` with at most `maxBytes` bytes that
// ends on a character boundary.
std::string_view truncateUtf8(std::string_view text, std::size_t maxBytes);
// Number of Unicode scalar values in valid UTF-8 text.
std::size_t utf8CharacterCount(std::string_view text);
// Whether `c` has the Unicode White_Space property.
bool isUnicodeWhiteSpace(char32_t c);

}  // namespace Support
