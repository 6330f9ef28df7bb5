#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace DidadivuHost::Session {

// What the host knows of each recent connection, by generation: its peer
// address and the certificate its client presented. A request is judged by
// the connection it came on, also once a newer one has replaced it. Noted
// on the transport's I/O thread when a connection is served, read from any
// thread; the newest 64 are kept.
class KnownConnections {
public:
    struct Connection {
        std::optional<std::string> remoteAddress;
        std::optional<std::string> certificateFingerprint;
        // The certificate was trusted, and not blocked, at the handshake.
        bool trustedAtHandshake = false;
    };
    static constexpr std::size_t capacity = 64;

    void note(std::uint64_t generation, Connection connection);
    std::optional<Connection> find(std::uint64_t generation) const;
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::map<std::uint64_t, Connection> connections_;
};

}  // namespace DidadivuHost::Session
