#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace DidadivuHost::Session {

// Who may take the place of the connection the host serves when another
// client completes its handshake. While the served connection is held (it
// was let in, or its pairing request is before the user), only a newcomer
// that presented a trusted, not blocked, certificate or that comes from the
// served connection's own IP address (the same device reconnecting) takes
// over; any other is turned away, so a stranger can neither end a session
// nor close a request before the user has answered it. A connection that is
// not held gives way to the newest, as always.
//
// Asked on the transport's I/O thread: the hooks answer at once (short
// locks, one small file read) and the trust store is read only when the
// answer depends on it.
class ConnectionTakeover {
public:
    struct Connection {
        std::uint64_t generation = 0;
        std::optional<std::string> remoteAddress;           // "192.0.2.5:50123", "[2001:db8::1]:50123"
        std::optional<std::string> certificateFingerprint;  // SHA-256 of the certificate presented in TLS
    };
    struct Hooks {
        // Whether the connection `generation` is held (let in, or asking the user).
        std::function<bool(std::uint64_t generation)> isHeld;
        // Whether the certificate with this fingerprint is trusted and not blocked.
        std::function<bool(const std::string& fingerprint)> isTrusted;
    };
    enum class Verdict {
        takeOver,       // the served connection is not held: the newest is served
        sameAddress,    // the same device reconnecting
        trustedDevice,  // a trusted certificate
        refused,        // turned away; the served connection goes on
    };

    // What a turned-away client is told (the reason phrase of its CONNECTION_CLOSE).
    static constexpr std::string_view refusalReason = "the host is serving another device";

    explicit ConnectionTakeover(Hooks hooks);

    Verdict decide(const Connection& newcomer, const Connection& served) const;
    // The refusal text, or none when the newcomer takes over.
    std::optional<std::string> refusal(const Connection& newcomer, const Connection& served) const;

    // Whether two peer addresses share their IP address (ports aside);
    // an unknown address shares nothing.
    static bool sameIP(const std::optional<std::string>& a, const std::optional<std::string>& b);
    // isTrusted over the trusted-device file, read afresh for each question
    // (a missing or unreadable file trusts nobody).
    static std::function<bool(const std::string&)> trustedIn(std::filesystem::path trustStore);

private:
    const Hooks hooks_;
};

}  // namespace DidadivuHost::Session
