#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

namespace DidadivuApp::Trust {

// One paired client device of the trusted-device file. Two are equal when all
// six fields are equal.
struct TrustedDevice {
    QString id;           // random UUID, upper case, made when first stored
    QString name;         // the device name as last approved (display-safe)
    QString fingerprint;  // the presented certificate's fingerprint, as received (trimmed)
    bool blocked = false;
    QDateTime addedAt;                         // UTC
    std::optional<QDateTime> lastConnectedAt;  // UTC; none before the first approval or connection

    friend bool operator==(const TrustedDevice&, const TrustedDevice&) = default;
};

}  // namespace DidadivuApp::Trust
