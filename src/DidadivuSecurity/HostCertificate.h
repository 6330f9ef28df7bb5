#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace DidadivuSecurity {

// The host's TLS identity: a self-signed certificate in DER and the 97-byte
// external representation of its P-256 private key (absent for a certificate
// stored without its key).
struct HostCertificate {
    std::vector<std::uint8_t> certificateDER;
    std::optional<std::vector<std::uint8_t>> privateKeyRepresentation;

    // FingerprintFormatter::sha256Fingerprint of certificateDER (95 characters).
    std::string sha256Fingerprint() const;

    friend bool operator==(const HostCertificate&, const HostCertificate&) = default;
};

// Checks that the DER parses as an X.509 certificate with a P-256 key and,
// when a key is present, that the key is that certificate's key. Throws
// certificateStorageFailed with a sentence naming the fault.
void checkCertificateConsistency(const HostCertificate& certificate);

}  // namespace DidadivuSecurity
