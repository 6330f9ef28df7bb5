#pragma once

#include <QString>

#include "DidadivuApp/control/DeviceDisplayName.h"

namespace DidadivuApp {

// A device's request to pair, as the host announced it; identified by `id`.
struct PairingRequest {
    QString id;           // the host's request identifier
    QString deviceName;   // as the client gave it: show displayName() instead
    QString fingerprint;  // the certificate fingerprint as the host printed it; shown on its own

    QString displayName() const { return displaySafeDeviceName(deviceName); }

    friend bool operator==(const PairingRequest&, const PairingRequest&) = default;
};

}  // namespace DidadivuApp
