/*
 * Decides whether a newcomer may replace the served connection. decide() first asks holdOf() how
 * firmly the served one is held, then weighs the newcomer's address and certificate against that.
 * served(), noteMessage() and ended() feed the state behind the answer: the noted trust, the time
 * of the last message and the grace table.
 */
#include "DidadivuHost/session/ConnectionTakeover.h"

#include <utility>

#include "DidadivuHost/pairing/PairingCooldown.h"
#include "DidadivuSecurity/TrustedDeviceStore.h"

namespace DidadivuHost::Session {

ConnectionTakeover::ConnectionTakeover(Hooks hooks) : ConnectionTakeover(std::move(hooks), Options{}) {}

ConnectionTakeover::ConnectionTakeover(Hooks hooks, Options options)
    : hooks_(std::move(hooks)), options_(std::move(options)), grace_(options_.clock, options_.grace) {}

bool ConnectionTakeover::trusted(const std::optional<std::string>& fingerprint) const {
    return fingerprint && hooks_.isTrusted && hooks_.isTrusted(*fingerprint);
}

bool ConnectionTakeover::trustedAtHandshake(const Connection& connection) const {
    // Noted once when it was served; asked afresh only for a connection
    // that never was (the trust file is not read for every newcomer).
    if (const auto known = known_.find(connection.generation)) return known->trustedAtHandshake;
    return trusted(connection.certificateFingerprint);
}

// The strictest hold is tested first, so a trusted device never falls back to the weaker rule that
// lets its own address in. Both hooks run before the lock is taken.
ConnectionTakeover::Hold ConnectionTakeover::holdOf(const Connection& served) {
    if (trustedAtHandshake(served)) return Hold::trustedOnly;
    if (options_.gateInForce && hooks_.isHeld && hooks_.isHeld(served.generation)) return Hold::againstStrangers;
    std::lock_guard lock(mutex_);
    // With 30 s of silence allowed, a message at 100 s holds until just before 130 s; after that
    // only the grace can still hold the connection.
    if (!options_.gateInForce && servedGeneration_ == served.generation && lastMessageAt_ &&
        options_.clock->now() - *lastMessageAt_ < options_.silence)
        return Hold::againstStrangers;
    return grace_.protects(served.generation) ? Hold::againstStrangers : Hold::none;
}

ConnectionTakeover::Verdict ConnectionTakeover::decide(const Connection& newcomer, const Connection& served) {
    switch (holdOf(served)) {
    case Hold::none: return Verdict::takeOver;
    case Hold::trustedOnly: return trusted(newcomer.certificateFingerprint) ? Verdict::trustedDevice : Verdict::refused;
    case Hold::againstStrangers: break;
    }
    // The address is compared first, so a device reconnecting from the same IP needs no trust
    // lookup.
    if (sameIP(newcomer.remoteAddress, served.remoteAddress)) return Verdict::sameAddress;
    if (trusted(newcomer.certificateFingerprint)) return Verdict::trustedDevice;
    return Verdict::refused;
}

std::optional<std::string> ConnectionTakeover::refusal(const Connection& newcomer, const Connection& served) {
    if (decide(newcomer, served) != Verdict::refused) return std::nullopt;
    return std::string(refusalReason);
}

// Trust is asked and noted before the lock. Clearing the message time keeps the activity of the
// previous client from holding this one.
void ConnectionTakeover::served(const Connection& connection) {
    const bool trustedDevice = trusted(connection.certificateFingerprint);
    known_.note(connection.generation, {connection.remoteAddress, connection.certificateFingerprint, trustedDevice});
    std::lock_guard lock(mutex_);
    servedGeneration_ = connection.generation;
    lastMessageAt_.reset();
    // A trusted device is held from its handshake and needs no grace.
    if (trustedDevice) {
        grace_.beginWithoutGrace(connection.generation);
    } else {
        grace_.begin(connection.generation, connection.remoteAddress);
    }
}

// Under the gate a HELLO only counts as speaking, which is enough to keep the place under
// pressure; the pairing request is what uses the grace up.
void ConnectionTakeover::noteMessage(std::uint64_t generation, DidadivuProtocol::ControlMessageType type) {
    std::lock_guard lock(mutex_);
    if (generation != servedGeneration_) return;
    grace_.speak(generation);
    if (!options_.gateInForce) {
        lastMessageAt_ = options_.clock->now();
        grace_.use(generation);
    } else if (type == DidadivuProtocol::ControlMessageType::pairingRequest) {
        grace_.use(generation);
    }
}

void ConnectionTakeover::ended(std::uint64_t generation) {
    std::lock_guard lock(mutex_);
    grace_.end(generation);
    if (generation == servedGeneration_) lastMessageAt_.reset();
}

// The whole host text must match, which is narrower than the grace table: two IPv6 hosts in one
// /64 share a bar there but are different addresses here.
bool ConnectionTakeover::sameIP(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (!a || !b) return false;
    const std::string hostA = Pairing::PairingCooldown::hostOf(*a);
    return !hostA.empty() && hostA == Pairing::PairingCooldown::hostOf(*b);
}

// The returned function owns its copy of the path, and a change to the file counts from the next
// question on.
std::function<bool(const std::string&)> ConnectionTakeover::trustedIn(std::filesystem::path trustStore) {
    return [trustStore = std::move(trustStore)](const std::string& fingerprint) {
        return DidadivuSecurity::TrustedDeviceStore::load(trustStore).isTrusted(fingerprint);
    };
}

}  // namespace DidadivuHost::Session
