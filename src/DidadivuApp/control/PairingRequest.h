#pragma once

#include <QString>

namespace DidadivuApp {

// A pairing decision that waits for the user. `id` is the host's request
// identifier and the value's identity.
struct PairingRequest {
    QString id;
    QString deviceName;
    QString fingerprint;

    friend bool operator==(const PairingRequest&, const PairingRequest&) = default;
};

}  // namespace DidadivuApp
