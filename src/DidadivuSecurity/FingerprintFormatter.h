#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace DidadivuSecurity::FingerprintFormatter {

// The display form of the SHA-256 digest of exactly these bytes: 32
// upper-case hexadecimal pairs joined by ":" (95 characters).
std::string sha256Fingerprint(std::span<const std::uint8_t> certificateDER);

// Each byte as two upper-case hexadecimal digits, joined by ":".
std::string format(std::span<const std::uint8_t> bytes);

// The normal form: upper-case hexadecimal digits only, non-empty, even count.
// "-", ":" and white space (Unicode Z, U+0009-U+000D, U+0085) are skipped.
// Throws DidadivuSecurityError::invalidFingerprint with the text as given for
// any other character, invalid UTF-8, nothing left, or an odd count.
std::string normalized(std::string_view text);

}  // namespace DidadivuSecurity::FingerprintFormatter
