#include "DidadivuHost/session/ConnectionTakeover.h"

#include <utility>

#include "DidadivuHost/pairing/PairingCooldown.h"
#include "DidadivuSecurity/TrustedDeviceStore.h"

namespace DidadivuHost::Session {

ConnectionTakeover::ConnectionTakeover(Hooks hooks) : hooks_(std::move(hooks)) {}

ConnectionTakeover::Verdict ConnectionTakeover::decide(const Connection& newcomer, const Connection& served) const {
    if (!hooks_.isHeld || !hooks_.isHeld(served.generation)) return Verdict::takeOver;
    if (sameIP(newcomer.remoteAddress, served.remoteAddress)) return Verdict::sameAddress;
    if (newcomer.certificateFingerprint && hooks_.isTrusted && hooks_.isTrusted(*newcomer.certificateFingerprint))
        return Verdict::trustedDevice;
    return Verdict::refused;
}

std::optional<std::string> ConnectionTakeover::refusal(const Connection& newcomer, const Connection& served) const {
    if (decide(newcomer, served) != Verdict::refused) return std::nullopt;
    return std::string(refusalReason);
}

bool ConnectionTakeover::sameIP(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (!a || !b) return false;
    const std::string hostA = Pairing::PairingCooldown::hostOf(*a);
    return !hostA.empty() && hostA == Pairing::PairingCooldown::hostOf(*b);
}

std::function<bool(const std::string&)> ConnectionTakeover::trustedIn(std::filesystem::path trustStore) {
    return [trustStore = std::move(trustStore)](const std::string& fingerprint) {
        return DidadivuSecurity::TrustedDeviceStore::load(trustStore).isTrusted(fingerprint);
    };
}

}  // namespace DidadivuHost::Session
