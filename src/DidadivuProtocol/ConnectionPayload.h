#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace DidadivuProtocol {

// What the pairing QR code carries for a client to find, connect to and trust
// a host: the host's terminal code and the application's code both write it.
struct ConnectionPayload {
    std::string name;                          // "name"
    std::string host;                          // "host"
    std::optional<std::string> tailscaleHost;  // "tailscale_host", left out when absent
    // "port": the host's terminal code writes a JSON number, the application
    // its decimal text as a JSON string.
    std::variant<std::int64_t, std::string> port = std::int64_t{0};
    std::string fingerprint;                // "fingerprint"
    std::string protocolName = "didadivu";  // "protocol"
    std::int64_t version = 1;               // "version", a JSON number

    // Compact JSON with the keys in ascending order and "/" written as "\/".
    // Texts that are not valid UTF-8 are repaired with U+FFFD first.
    std::string json() const;

    friend bool operator==(const ConnectionPayload&, const ConnectionPayload&) = default;
};

}  // namespace DidadivuProtocol
