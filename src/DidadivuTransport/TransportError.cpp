/*
 * Builds the transport's errors through one factory per kind, all ending in the private
 * constructor. That constructor composes the text once and stores it, so what() only returns a
 * pointer and needs no allocation. Kinds without a port or detail carry 0 and an empty string,
 * which keeps equality a plain comparison of fields.
 */
#include "DidadivuTransport/TransportError.h"

#include <utility>

namespace DidadivuTransport {

namespace {

std::string describe(TransportError::Kind kind, std::int64_t port, const std::string& detail) {
    switch (kind) {
    case TransportError::Kind::invalidPort: return "Invalid transport port: " + std::to_string(port);
    case TransportError::Kind::msquicUnavailable: return "msquic unavailable: " + detail;
    case TransportError::Kind::notListening: return "Transport is not listening";
    case TransportError::Kind::datagramDisabled: return "QUIC datagrams are disabled";
    case TransportError::Kind::congested: return "Transport is congested: " + detail;
    }
    // Reached only by a value outside the enumerators.
    return "Transport error";
}

}  // namespace

// describe reads the members, not the parameters: detail has been moved from by then, and text_ is
// declared last so the others are already set.
TransportError::TransportError(Kind kind, std::int64_t port, std::string detail)
    : kind_(kind), port_(port), detail_(std::move(detail)), text_(describe(kind_, port_, detail_)) {}

TransportError TransportError::invalidPort(std::int64_t port) { return TransportError(Kind::invalidPort, port, {}); }
TransportError TransportError::msquicUnavailable(std::string detail) {
    return TransportError(Kind::msquicUnavailable, 0, std::move(detail));
}
TransportError TransportError::notListening() { return TransportError(Kind::notListening, 0, {}); }
TransportError TransportError::datagramDisabled() { return TransportError(Kind::datagramDisabled, 0, {}); }
TransportError TransportError::congested(std::string detail) {
    return TransportError(Kind::congested, 0, std::move(detail));
}

}  // namespace DidadivuTransport
