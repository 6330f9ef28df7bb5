#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "DidadivuSecurity/HostCertificate.h"

namespace DidadivuSecurity::SelfSignedCertificateGenerator {

// A fresh P-256 key and an X.509 v3 certificate for it, signed with the same
// key (ECDSA with SHA-256): issuer = subject = the common name, no extensions,
// valid from now for `validityDays` calendar days. Nothing is written to disk.
// Throws certificateGenerationFailed.
HostCertificate generate(std::string_view commonName, std::int64_t validityDays);

// The same with a given moment as notBefore (for tests of the dates).
HostCertificate generate(std::string_view commonName, std::int64_t validityDays,
                         std::chrono::system_clock::time_point notBefore);

}  // namespace DidadivuSecurity::SelfSignedCertificateGenerator
