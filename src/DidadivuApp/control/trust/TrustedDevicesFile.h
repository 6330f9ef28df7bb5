#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>
#include <stdexcept>

#include "DidadivuApp/control/trust/TrustedDevice.h"

namespace DidadivuApp::Trust {

// The contents of "trusted_devices.json": {"devices": [...]}, pretty-printed
// with sorted keys; every device object has exactly the keys "addedAt",
// "blocked", "fingerprint", "id", "lastConnectedAt" (a date or null) and
// "name". Dates are written in UTC with whole seconds
// ("2026-12-17T10:29:13Z"); reading accepts internet date-times with or
// without a fraction of a second.
struct TrustedDevicesFile {
    QList<TrustedDevice> devices;

    // Why a file cannot be read; what() is the text the store prints.
    class DecodeError : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    QByteArray encode() const;
    // Throws DecodeError for text that is not JSON, a missing or mistyped
    // required key, or a date in another form ("Invalid ISO8601 date: ...").
    static TrustedDevicesFile decode(const QByteArray& json);

    // "YYYY-MM-DDTHH:MM:SSZ" in UTC, the fraction of a second dropped.
    static QString formatDate(const QDateTime& date);
    // An internet date-time (RFC 3339: "Z" or a "+hh:mm" offset), first with a
    // fraction of a second, then without; none for anything else.
    static std::optional<QDateTime> parseDate(const QString& text);

    friend bool operator==(const TrustedDevicesFile&, const TrustedDevicesFile&) = default;
};

}  // namespace DidadivuApp::Trust
