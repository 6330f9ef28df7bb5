#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace DidadivuTransport {

// Failure texts of our own QUIC operations. Statuses are errno values: 0 is
// success, negative values are "pending", positive values are failures.
bool quicStatusFailed(std::int32_t status);

// The status in lower-case hexadecimal, without a prefix.
std::string quicStatusHex(std::uint32_t status);

// label, " failed with QUIC_STATUS 0x", the status in lower-case hexadecimal
// and, for a known errno value, the system's text in parentheses.
std::string quicFailureDetail(std::string_view label, std::int32_t status);

// Throws TransportError::msquicUnavailable with quicFailureDetail() when the
// status fails.
void ensureQuicStatus(std::int32_t status, std::string_view label);

// label, " failed: " and the library's text of the error code.
std::string ngtcp2FailureDetail(std::string_view label, int liberr);
std::string gnutlsFailureDetail(std::string_view label, int error);

}  // namespace DidadivuTransport
