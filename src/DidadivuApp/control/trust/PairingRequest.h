#pragma once

#include <QString>

namespace DidadivuApp::Trust {

// A pairing decision that waits for the user. `id` is the host's request
// identifier and the value's identity.
struct PairingRequest {
    QString id;
    QString deviceName;
    QString fingerprint;
    // True only when the host took the fingerprint from the certificate the
    // client presented; otherwise it is merely the client's own claim.
    bool fingerprintVerified = false;
    // The asking connection's address and port as the host printed it, e.g.
    // "192.0.2.5:50123" or "[2001:db8::1]:50123"; empty when not given.
    QString remoteAddress{};

    friend bool operator==(const PairingRequest&, const PairingRequest&) = default;
};

}  // namespace DidadivuApp::Trust
