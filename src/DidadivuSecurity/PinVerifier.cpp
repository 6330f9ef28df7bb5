/*
 * Compares an expected fingerprint with an actual one in normal form, so letter case and
 * separators make no difference; the certificate overload hashes the DER and passes the text to
 * the same comparison.
 */
#include "DidadivuSecurity/PinVerifier.h"

#include "DidadivuSecurity/DidadivuSecurityError.h"
#include "DidadivuSecurity/FingerprintFormatter.h"

namespace DidadivuSecurity::PinVerifier {

void verify(std::string_view expected, std::string_view actual) {
    // Either text can throw invalidFingerprint here, before anything is compared.
    std::string expectedForm = FingerprintFormatter::normalized(expected);
    std::string actualForm = FingerprintFormatter::normalized(actual);
    if (expectedForm != actualForm) {
        throw DidadivuSecurityError::pinMismatch(std::move(expectedForm), std::move(actualForm));
    }
}

void verify(std::string_view expected, std::span<const std::uint8_t> certificateDER) {
    verify(expected, FingerprintFormatter::sha256Fingerprint(certificateDER));
}

}  // namespace DidadivuSecurity::PinVerifier
