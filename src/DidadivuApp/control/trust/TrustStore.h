#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <filesystem>
#include <functional>

#include "DidadivuApp/control/trust/TrustedDevice.h"

class QSettings;

namespace DidadivuApp::Trust {

// The paired client devices and the only writer of "trusted_devices.json",
// which the host reads at every pairing request. Main thread only. The file
// is read once at creation; afterwards the list in memory is the truth and
// every change rewrites the whole file atomically (mode 0600, folder 0700).
//
// Fingerprints are compared in their normal form (upper-case hexadecimal
// without separators; text that has none by its upper-cased whole), the same
// way the host looks them up, and entries with one fingerprint are merged
// into one, so what is blocked here is blocked for the host.
//
// File problems are reported on standard output with lines that begin
// "[TrustStore] "; an unreadable file is moved aside to
// "trusted_devices.json.corrupt" before anything is saved over it.
class TrustStore : public QObject {
    Q_OBJECT
public:
    static inline const QString legacyDefaultsKey = QStringLiteral("didadivu.trustedDevices");

    struct Environment {
        // The current time (UTC).
        std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
        // One "[TrustStore] " line without its line feed; standard output by default.
        std::function<void(const QString&)> output;
    };

    // `defaults` may be null (no list of an older version to take over).
    TrustStore(std::filesystem::path fileURL, QSettings* defaults, Environment environment, QObject* parent = nullptr);
    TrustStore(std::filesystem::path fileURL, QSettings* defaults, QObject* parent = nullptr);

    // The Application Support folder, then "trusted_devices.json".
    static std::filesystem::path defaultFileURL();
    // The path an unreadable file is moved to.
    static std::filesystem::path corruptFileURL(const std::filesystem::path& fileURL);

    const QList<TrustedDevice>& devices() const { return devices_; }
    const std::filesystem::path& fileURL() const { return fileURL_; }

    // The user approved a pairing: the device with this fingerprint takes the
    // name and the current time, or a new unblocked device is added.
    void addDevice(const QString& deviceName, const QString& fingerprint);
    // The host reported an accepted connection of a device with this name.
    void recordConnection(const QString& deviceName);
    // The host admitted a connection that presented this fingerprint: the
    // device with it (in normal form) takes the current time as its last
    // connection. Nothing changes, nor is written, for an unknown fingerprint.
    void recordConnectionByFingerprint(const QString& fingerprint);
    // Blocks or unblocks the device with this fingerprint.
    void toggleBlocked(const QString& fingerprint);
    // Forgets every device with this fingerprint.
    void removeDevice(const QString& fingerprint);

    // The comparison key of a fingerprint: its normal form, or the upper-cased
    // whole text when it has none.
    static QString fingerprintKey(const QString& fingerprint);

signals:
    void devicesChanged();

private:
    void load();
    bool save();
    void sortDevices();
    bool mergeDuplicates();
    bool moveUnreadableFileAside();
    void migrateFromUserDefaultsIfNeeded();
    void print(const QString& line) const;

    std::filesystem::path fileURL_;
    QSettings* defaults_;
    Environment environment_;
    QList<TrustedDevice> devices_;
    bool unreadableFileInPlace_ = false;
};

}  // namespace DidadivuApp::Trust
