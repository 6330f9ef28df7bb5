#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace DidadivuHost::Pairing {

// How the host decides pairing requests ("--require-pairing-approval",
// "--expected-pin", the trusted-device file).
struct PairingPolicy {
    bool requirePairingApproval = false;
    std::optional<std::string> expectedPin;
    std::filesystem::path trustStoreURL;  // read afresh for each request

    // While the gate is in force a connection does nothing but say hello,
    // pair, ping and disconnect until its pairing was accepted. A pin that was
    // given puts it in force even when empty (it is then not checked).
    bool gateInForce() const { return requirePairingApproval || expectedPin.has_value(); }
};

// One PAIRING_REQUEST as the session received it.
struct PairingRequest {
    std::optional<std::string> deviceName;
    std::optional<std::string> claimedFingerprint;    // the message's publicKeyFingerprint
    std::optional<std::string> presentedFingerprint;  // SHA-256 of the certificate the client presented in TLS
    std::uint64_t connectionGeneration = 0;           // the connection the request came on
    std::string remoteAddress;                        // that connection's address; empty when unknown
};

// What a request comes to before anybody is asked.
enum class PairingVerdict {
    invalid,      // device name or fingerprint missing
    pinMismatch,  // pin differs, claimed fingerprint differs from the presented one, or no certificate with a pin
    approved,     // no approval required
    blocked,      // the file's first entry for the presented fingerprint is blocked
    trusted,      // the file's first entry for the presented fingerprint is not blocked
    askUser,      // approval required and the device is unknown (or presented no certificate)
};

// The decision without the user: pure but for reading the trusted-device file
// (only when approval is required and a certificate was presented).
//
// Trust follows the presented certificate: a claimed fingerprint that differs
// from it is a pin mismatch; without a presented certificate a pin never
// matches and the trusted-device file is not consulted (the device is asked
// about like an unknown one).
PairingVerdict evaluatePairingRequest(const PairingPolicy& policy, const PairingRequest& request);

}  // namespace DidadivuHost::Pairing
