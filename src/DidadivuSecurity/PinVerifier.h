#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace DidadivuSecurity::PinVerifier {

// Succeeds when both fingerprints have the same normal form. Throws
// invalidFingerprint for the expected text first, then for the actual one,
// and pinMismatch(expected, actual) with both normal forms otherwise.
void verify(std::string_view expected, std::string_view actual);

// Like verify() with the SHA-256 fingerprint of the certificate bytes.
void verify(std::string_view expected, std::span<const std::uint8_t> certificateDER);

}  // namespace DidadivuSecurity::PinVerifier
