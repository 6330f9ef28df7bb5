#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "DidadivuHost/session/ConnectionGrace.h"
#include "DidadivuHost/session/KnownConnections.h"
#include "DidadivuProtocol/ControlMessageType.h"
#include "Support/Clock.h"

namespace DidadivuHost::Session {

// Who may take the place of the connection the host serves when another
// client completes its handshake. The served connection is held:
// - from its handshake when its client presented a trusted, not blocked,
//   certificate: then only a newcomer with a trusted certificate takes over
//   (the same address is not enough: a stranger behind the same NAT does
//   not end a trusted device's session);
// - while it is let in (under the pairing gate), or its pairing request is
//   decided or before the user; on a host without the gate, while its
//   client sends: from its first valid message until it has been silent
//   for 30 s (the host's keep-alive is not the client's doing);
// - during the grace after its handshake (ConnectionGrace).
// A held connection is taken over only by a newcomer from its own IP
// address (the same device reconnecting) or with a trusted certificate. Any other newcomer is
// turned away, so a stranger can neither end a session nor close a request
// before the user has answered it. A connection that is not held gives way
// to the newest.
//
// Asked on the transport's I/O thread (decide, served): the hooks answer at
// once (short locks, one small file read for a newcomer's certificate);
// the messages are noted from the poll queue, ends from the server's event
// queue. One short lock guards the grace table and the served client's
// activity; no hook is called under it.
class ConnectionTakeover {
public:
    struct Connection {
        std::uint64_t generation = 0;
        std::optional<std::string> remoteAddress;           // "192.0.2.5:50123", "[2001:db8::1]:50123"
        std::optional<std::string> certificateFingerprint;  // SHA-256 of the certificate presented in TLS
    };
    struct Hooks {
        // Whether the connection `generation` is let in under the gate, or
        // its pairing request is being decided or before the user.
        std::function<bool(std::uint64_t generation)> isHeld;
        // Whether the certificate with this fingerprint is trusted and not blocked.
        std::function<bool(const std::string& fingerprint)> isTrusted;
    };
    struct Options {
        // Pairing approval or a PIN is required: a request uses the grace;
        // without the gate, any valid message does and the client's
        // activity holds the connection.
        bool gateInForce = true;
        std::shared_ptr<Support::Clock> clock = Support::SystemClock::shared();
        ConnectionGrace::Timing grace = {};
        // How long a client on a host without the gate may stay silent and
        // still be held.
        Support::Clock::Duration silence = std::chrono::seconds(30);
    };
    enum class Verdict {
        takeOver,       // the served connection is not held: the newest is served
        sameAddress,    // the same device reconnecting
        trustedDevice,  // a trusted certificate
        refused,        // turned away; the served connection goes on
    };
    // How the served connection is held now.
    enum class Hold {
        none,              // anybody takes over
        againstStrangers,  // the same address or a trusted certificate takes over
        trustedOnly,       // only a trusted certificate takes over
    };

    // What a turned-away client is told (the reason phrase of its CONNECTION_CLOSE).
    static constexpr std::string_view refusalReason = "the host is serving another device";

    explicit ConnectionTakeover(Hooks hooks);
    ConnectionTakeover(Hooks hooks, Options options);

    Verdict decide(const Connection& newcomer, const Connection& served);
    // The refusal text, or none when the newcomer takes over.
    std::optional<std::string> refusal(const Connection& newcomer, const Connection& served);
    Hold holdOf(const Connection& served);

    // The connection is served from now on (its handshake completed and
    // nobody held the place against it); the one before is not.
    void served(const Connection& connection);
    // A valid control message of the connection `generation` arrived.
    void noteMessage(std::uint64_t generation, DidadivuProtocol::ControlMessageType type);
    // The connection `generation` ended.
    void ended(std::uint64_t generation);
    // What is known of the connection `generation` (the newest 64).
    std::optional<KnownConnections::Connection> connection(std::uint64_t generation) const {
        return known_.find(generation);
    }

    // Whether two peer addresses share their IP address (ports aside);
    // an unknown address shares nothing.
    static bool sameIP(const std::optional<std::string>& a, const std::optional<std::string>& b);
    // isTrusted over the trusted-device file, read afresh for each question
    // (a missing or unreadable file trusts nobody).
    static std::function<bool(const std::string&)> trustedIn(std::filesystem::path trustStore);

private:
    bool trusted(const std::optional<std::string>& fingerprint) const;
    bool trustedAtHandshake(const Connection& connection) const;

    const Hooks hooks_;
    const Options options_;
    KnownConnections known_;

    mutable std::mutex mutex_;
    ConnectionGrace grace_;  // guarded
    // The served connection's last valid message, if it sent one (guarded).
    std::uint64_t servedGeneration_ = 0;
    std::optional<Support::Clock::TimePoint> lastMessageAt_;
};

}  // namespace DidadivuHost::Session
