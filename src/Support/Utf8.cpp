/*
 * Checks, repairs, cuts and counts UTF-8 text. Validation and repair walk the text with
 * sequenceLength, which gives the length of a well-formed character or else how many bytes to
 * replace. Cutting and counting only tell continuation bytes (10xxxxxx) from the rest, so their
 * results hold for text that is already valid.
 */
#include "Support/Utf8.h"

#include <cstdint>

namespace Support {
namespace {

// Length of the well-formed sequence starting at `i`, or 0 when the bytes
// there are ill-formed. `maximal` receives the length of the maximal subpart
// to replace with one U+FFFD.
std::size_t sequenceLength(std::string_view s, std::size_t i, std::size_t& maximal) {
    // Unsigned, because a signed char would make bytes from 0x80 up negative and break the range
    // tests.
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    const std::uint8_t b0 = byte(i);
    maximal = 1;
    if (b0 < 0x80) return 1;
    std::size_t need;
    // These bounds apply to the second byte only. The narrower ones below shut out overlong forms
    // (E0, F0), surrogates (ED) and values above U+10FFFF (F4).
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF)
        need = 1;
    else if (b0 == 0xE0) {
        need = 2;
        lo = 0xA0;
    } else if (b0 >= 0xE1 && b0 <= 0xEC)
        need = 2;
    else if (b0 == 0xED) {
        need = 2;
        hi = 0x9F;
    } else if (b0 >= 0xEE && b0 <= 0xEF)
        need = 2;
    else if (b0 == 0xF0) {
        need = 3;
        lo = 0x90;
    } else if (b0 >= 0xF1 && b0 <= 0xF3)
        need = 3;
    else if (b0 == 0xF4) {
        need = 3;
        hi = 0x8F;
    } else
        return 0;
    for (std::size_t k = 1; k <= need; ++k) {
        // Text that ends inside a character is ill-formed; `maximal` already covers the bytes
        // accepted so far.
        if (i + k >= s.size()) return 0;
        const std::uint8_t b = byte(i + k);
        const std::uint8_t l = (k == 1) ? lo : 0x80;
        const std::uint8_t h = (k == 1) ? hi : 0xBF;
        if (b < l || b > h) return 0;
        // For E2 82 41 this reaches 2 before 41 fails, so repair replaces two bytes with one
        // U+FFFD and goes on at 41.
        maximal = k + 1;
    }
    return need + 1;
}

}  // namespace

bool isValidUtf8(std::string_view text) {
    std::size_t i = 0, maximal = 0;
    while (i < text.size()) {
        const std::size_t n = sequenceLength(text, i, maximal);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string repairUtf8(std::string_view text) {
    std::string out;
    // A first estimate only: a single stray byte grows to the three bytes of U+FFFD.
    out.reserve(text.size());
    std::size_t i = 0, maximal = 0;
    while (i < text.size()) {
        const std::size_t n = sequenceLength(text, i, maximal);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            // `maximal` is at least 1, so the loop moves on even at a bad first byte.
            i += maximal;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string_view truncateUtf8(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    // text[end] is the first byte left out. Cutting C3 A9 at 1 finds A9, a continuation byte, and
    // steps back to 0, giving empty text.
    std::size_t end = maxBytes;
    while (end > 0 && (static_cast<std::uint8_t>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

std::size_t utf8CharacterCount(std::string_view text) {
    std::size_t count = 0;
    for (char c : text) {
        if ((static_cast<std::uint8_t>(c) & 0xC0) != 0x80) ++count;
    }
    return count;
}

bool isUnicodeWhiteSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace Support
