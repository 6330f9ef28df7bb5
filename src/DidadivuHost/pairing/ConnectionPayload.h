#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace DidadivuHost::Pairing {

// What a client needs to connect and pair, as the terminal QR code carries it.
struct ConnectionPayload {
    std::string name;                          // "name"
    std::string host;                          // "host"
    std::optional<std::string> tailscaleHost;  // "tailscale_host", left out when absent
    std::int64_t port = 0;                     // "port", a JSON number
    std::string fingerprint;                   // "fingerprint"
    std::string protocolName = "didadivu";     // "protocol"
    std::int64_t version = 1;                  // "version"

    // Compact JSON with the keys in ascending order and "/" written as "\/".
    // Texts that are not valid UTF-8 are repaired with U+FFFD first.
    std::string json() const;

    friend bool operator==(const ConnectionPayload&, const ConnectionPayload&) = default;
};

}  // namespace DidadivuHost::Pairing
