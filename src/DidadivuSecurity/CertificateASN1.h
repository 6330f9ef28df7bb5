#pragma once

#include <cstdint>
#include <ctime>
#include <span>
#include <string_view>
#include <vector>

// The few DER structures the host certificate needs, written by hand.
namespace DidadivuSecurity::CertificateASN1 {

using Bytes = std::vector<std::uint8_t>;

Bytes length(std::size_t count);
Bytes tagged(std::uint8_t tag, std::span<const std::uint8_t> content);
// An unsigned big-endian magnitude as a DER INTEGER (tag 0x02).
Bytes integer(std::span<const std::uint8_t> magnitude);
// Dotted text of at least two arcs, e.g. "1.2.840.10045.4.3.2". Throws
// std::invalid_argument for anything else.
Bytes objectIdentifier(std::string_view dotted);
// A Name holding only the common name (UTF-8, taken as it is).
Bytes name(std::string_view commonName);
// UTCTime (tag 0x17), "YYMMDDHHMMSSZ" in UTC; whole seconds.
Bytes utcTime(std::time_t moment);
// GeneralizedTime (tag 0x18), "YYYYMMDDHHMMSSZ" in UTC; whole seconds.
Bytes generalizedTime(std::time_t moment);
// A validity time: UTCTime for the years 1950 to 2049, GeneralizedTime
// otherwise. Throws std::out_of_range for years outside 0 to 9999.
Bytes validityTime(std::time_t moment);
Bytes bitString(std::span<const std::uint8_t> content);
// SubjectPublicKeyInfo of an uncompressed P-256 point (65 bytes).
Bytes subjectPublicKeyInfo(std::span<const std::uint8_t> publicKey);
Bytes tbsCertificate(std::string_view commonName, std::uint64_t serialNumber, std::time_t notBefore,
                     std::time_t notAfter, std::span<const std::uint8_t> publicKeyData);

inline constexpr std::string_view ecdsaWithSHA256 = "1.2.840.10045.4.3.2";

}  // namespace DidadivuSecurity::CertificateASN1
