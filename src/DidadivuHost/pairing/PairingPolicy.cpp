/*
 * Judges a pairing request by a fixed sequence of tests, where the first one that settles the
 * matter gives the verdict. Fingerprints and pin are compared before the approval setting is
 * looked at, so a mismatch is refused even when no approval is required.
 */
#include "DidadivuHost/pairing/PairingPolicy.h"

#include <string_view>

#include "DidadivuSecurity/DidadivuSecurityError.h"
#include "DidadivuSecurity/FingerprintFormatter.h"
#include "DidadivuSecurity/TrustedDeviceStore.h"

namespace DidadivuHost::Pairing {

namespace FingerprintFormatter = DidadivuSecurity::FingerprintFormatter;

namespace {

// Turns the formatter's exception into an empty result, so malformed text counts as a mismatch in
// the comparisons below instead of ending the request with an exception.
std::optional<std::string> normalForm(std::string_view text) {
    try {
        return FingerprintFormatter::normalized(text);
    } catch (const DidadivuSecurity::DidadivuSecurityError&) {
        return std::nullopt;
    }
}

}  // namespace

PairingVerdict evaluatePairingRequest(const PairingPolicy& policy, const PairingRequest& request) {
    if (!request.deviceName || !request.claimedFingerprint) return PairingVerdict::invalid;

    // The claim must be the certificate the client presented.
    std::optional<std::string> presented;
    if (request.presentedFingerprint) {
        presented = normalForm(*request.presentedFingerprint);
        const auto claimed = normalForm(*request.claimedFingerprint);
        if (!presented || !claimed || *presented != *claimed) return PairingVerdict::pinMismatch;
    }

    if (policy.expectedPin && !policy.expectedPin->empty()) {
        const auto pin = normalForm(*policy.expectedPin);
        // With a pin set, a request without a certificate stops here, as presented is still empty.
        if (!pin || !presented || *pin != *presented) return PairingVerdict::pinMismatch;
    }

    if (!policy.requirePairingApproval) return PairingVerdict::approved;
    if (!presented) return PairingVerdict::askUser;

    const auto store = DidadivuSecurity::TrustedDeviceStore::load(policy.trustStoreURL);
    // Reading presentedFingerprint is valid here because presented can only have been filled from
    // it.
    if (const auto device = store.device(*request.presentedFingerprint))
        return device->blocked ? PairingVerdict::blocked : PairingVerdict::trusted;
    return PairingVerdict::askUser;
}

}  // namespace DidadivuHost::Pairing
