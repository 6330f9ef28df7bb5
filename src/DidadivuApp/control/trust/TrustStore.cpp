/*
 * Keeps the paired devices in memory, loads them at construction and writes the whole list back
 * after a change. The public changes share one path: find the entry by fingerprint key or by name,
 * alter it, sort again if a connection time changed, save, then emit devicesChanged(). Loading
 * folds duplicate fingerprints together, takes over an older settings list when the file is
 * absent, and starts empty when the file is unreadable. In that last case a flag makes save() move
 * the old file away before it writes. File failures are printed, and the list in memory stays as
 * changed.
 */
#include "DidadivuApp/control/trust/TrustStore.h"

#include <sys/stat.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "DidadivuApp/control/trust/DeviceDisplayName.h"
#include "DidadivuApp/control/trust/TrustedDevicesFile.h"
#include "DidadivuSecurity/DidadivuSecurityError.h"
#include "DidadivuSecurity/FingerprintFormatter.h"
#include "DidadivuSecurity/TrustedDeviceStore.h"
#include "Support/AtomicFile.h"
#include "Support/NumericCast.h"
#include "Support/PrivateFolders.h"
#include "Support/Uuid.h"

namespace DidadivuApp::Trust {

namespace fs = std::filesystem;

namespace {

// The store writes a few hundred bytes per device; a larger file is not its
// own and is not read into memory.
constexpr qint64 maximumFileSize = static_cast<qint64>(DidadivuSecurity::TrustedDeviceStore::maximumFileSize);

QString pathText(const fs::path& path) { return QString::fromStdString(path.string()); }

QString newId() { return QString::fromStdString(Support::Uuid::random().string()); }

// A device without a last connection counts as the distant past.
bool connectedLater(const TrustedDevice& a, const TrustedDevice& b) {
    // Two devices without a connection compare false both ways and so count as equal, which the
    // sort needs for a consistent order; the stable sort then leaves them as they stood.
    if (!a.lastConnectedAt) return false;
    if (!b.lastConnectedAt) return true;
    return *a.lastConnectedAt > *b.lastConnectedAt;
}

// Folds `other` into `into`: blocked when either is, the earlier addition,
// the later connection.
void merge(TrustedDevice& into, const TrustedDevice& other) {
    // Blocking wins, so folding entries together cannot unblock a device. The id, name and
    // fingerprint of `into` stay, which makes the order of the arguments matter.
    into.blocked = into.blocked || other.blocked;
    if (other.addedAt.isValid() && (!into.addedAt.isValid() || other.addedAt < into.addedAt))
        into.addedAt = other.addedAt;
    // Also fills in a missing time, since any connection counts as later than none.
    if (connectedLater(other, into)) into.lastConnectedAt = other.lastConnectedAt;
}

}  // namespace

TrustStore::TrustStore(fs::path fileURL, QSettings* defaults, Environment environment, QObject* parent)
    : QObject(parent), fileURL_(std::move(fileURL)), defaults_(defaults), environment_(std::move(environment)) {
    // A caller may pass an Environment whose clock was set to an empty function; the methods below
    // call now() without testing it.
    if (!environment_.now) environment_.now = [] { return QDateTime::currentDateTimeUtc(); };
    // May already write the file, after a merge or a migration. No devicesChanged() is emitted for
    // it, so an owner reads devices() once after construction.
    load();
}

TrustStore::TrustStore(fs::path fileURL, QSettings* defaults, QObject* parent)
    : TrustStore(std::move(fileURL), defaults, Environment{}, parent) {}

fs::path TrustStore::defaultFileURL() { return DidadivuSecurity::TrustedDeviceStore::defaultFileURL(); }

fs::path TrustStore::corruptFileURL(const fs::path& fileURL) {
    fs::path aside = fileURL;
    // Appends to the whole file name instead of replacing the extension, so the result stays
    // beside the original in the same folder and a plain rename is enough.
    aside += ".corrupt";
    return aside;
}

QString TrustStore::fingerprintKey(const QString& fingerprint) {
    const std::string text = fingerprint.toStdString();
    try {
        return QString::fromStdString(DidadivuSecurity::FingerprintFormatter::normalized(text));
    } catch (const DidadivuSecurity::DidadivuSecurityError&) {
        // Text that the formatter rejects still gets a key, so such entries can be found, blocked
        // and removed like others, and callers need not handle an exception.
        return fingerprint.toUpper();
    }
}

void TrustStore::print(const QString& line) const {
    if (environment_.output) {
        environment_.output(line);
        return;
    }
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
    // Standard output is buffered when it goes to a pipe or file; the flush makes the line appear
    // at once.
    std::fflush(stdout);
}

void TrustStore::load() {
    devices_.clear();
    // Only a file that is surely absent counts as missing; any other trouble
    // is met by the read below and reported.
    std::error_code statusError;
    // The link itself is examined, not its target: a symbolic link that points nowhere is not
    // "absent" and goes on to the read, where the failed open is reported. Migration therefore
    // runs only when nothing at all stands at the path.
    if (fs::symlink_status(fileURL_, statusError).type() == fs::file_type::not_found) {
        migrateFromUserDefaultsIfNeeded();
        return;
    }
    try {
        QFile file(pathText(fileURL_));
        if (!file.open(QIODevice::ReadOnly))
            throw TrustedDevicesFile::DecodeError("cannot open " + fileURL_.string() + ": " +
                                                  file.errorString().toStdString());
        // Tested before readAll(), so that an oversized file does not fill memory first.
        if (file.size() > maximumFileSize) throw TrustedDevicesFile::DecodeError("the file is larger than 16 MiB");
        const QByteArray data = file.readAll();
        // readAll() has no error result of its own and may return only part of the data, so the
        // file's error state is checked before decoding.
        if (file.error() != QFileDevice::NoError)
            throw TrustedDevicesFile::DecodeError("cannot read " + fileURL_.string() + ": " +
                                                  file.errorString().toStdString());
        devices_ = TrustedDevicesFile::decode(data).devices;
    } catch (const std::exception& error) {
        print(QStringLiteral("[TrustStore] Failed to load devices: ") + QString::fromUtf8(error.what()));
        devices_.clear();
        // Set before the move is tried: if the rename fails now, the flag stays and the next
        // save() tries again.
        unreadableFileInPlace_ = true;
        moveUnreadableFileAside();
        return;
    }
    // Merging comes before sorting, so of several entries with one fingerprint the first in file
    // order keeps its id and name.
    const bool merged = mergeDuplicates();
    sortDevices();
    // Entries of one fingerprint were folded together: the host must read
    // the same answer as the list shows.
    if (merged) save();
}

bool TrustStore::moveUnreadableFileAside() {
    // With nothing to move this counts as success, which lets save() call it every time.
    if (!unreadableFileInPlace_) return true;
    const fs::path aside = corruptFileURL(fileURL_);
    std::error_code error;
    fs::rename(fileURL_, aside, error);
    if (error) {
        print(QStringLiteral("[TrustStore] Failed to move the unreadable file aside to ") + pathText(aside) +
              QStringLiteral(": ") + QString::fromStdString(error.message()));
        return false;
    }
    // Cleared only after the rename succeeded; from then on save() may write to the original path.
    unreadableFileInPlace_ = false;
    print(QStringLiteral("[TrustStore] Moved the unreadable file aside to ") + pathText(aside));
    return true;
}

// Writes the whole list and returns whether it reached the disk. The steps depend on their order:
// the unreadable file is moved away, the folder is made, then the file is replaced in one step.
// After a failure the change is still in memory, and the next successful save writes it as well.
bool TrustStore::save() {
    // The unreadable file may hold blocked devices: it is never overwritten.
    if (!moveUnreadableFileAside()) {
        print(QStringLiteral("[TrustStore] Failed to save devices: the unreadable file at ") + pathText(fileURL_) +
              QStringLiteral(" could not be moved aside"));
        return false;
    }
    try {
        Support::createPrivateFolders(fileURL_.parent_path());
        const QByteArray text = TrustedDevicesFile{devices_}.encode();
        Support::atomicReplaceFile(fileURL_, std::string_view(text.constData(), static_cast<std::size_t>(text.size())),
                                   0600);
        // Sets the mode to exactly owner read and write, dropping any other permission bits.
        fs::permissions(fileURL_, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
        return true;
    } catch (const std::exception& error) {
        print(QStringLiteral("[TrustStore] Failed to save devices: ") + QString::fromUtf8(error.what()));
        return false;
    }
}

// Latest connection first, devices without one last. recordConnection() relies on this order when
// names repeat.
void TrustStore::sortDevices() { std::stable_sort(devices_.begin(), devices_.end(), connectedLater); }

bool TrustStore::mergeDuplicates() {
    bool merged = false;
    for (qsizetype i = 0; i < devices_.size(); ++i) {
        const QString key = fingerprintKey(devices_[i].fingerprint);
        // j moves on only when nothing was removed, because removeAt() shifts the next entry into
        // position j. With keys A, B, A, A the first pass removes index 2 twice and leaves A, B.
        for (qsizetype j = i + 1; j < devices_.size();) {
            if (fingerprintKey(devices_[j].fingerprint) == key) {
                merge(devices_[i], devices_[j]);
                devices_.removeAt(j);
                merged = true;
            } else {
                ++j;
            }
        }
    }
    return merged;
}

// Finds the entry by fingerprint, not by name, so a renamed device keeps its entry. An existing
// entry keeps its blocked state, id and addedAt: approving a pairing here does not unblock it. An
// empty name or fingerprint, after trimming and cleaning, changes nothing.
void TrustStore::addDevice(const QString& deviceName, const QString& fingerprint) {
    const QString name = displaySafeDeviceName(deviceName.trimmed());
    const QString presented = fingerprint.trimmed();
    if (name.isEmpty() || presented.isEmpty()) return;
    const QString key = fingerprintKey(presented);
    const QDateTime now = environment_.now();

    qsizetype first = -1;
    for (qsizetype i = 0; i < devices_.size();) {
        if (fingerprintKey(devices_[i].fingerprint) != key) {
            ++i;
        } else if (first < 0) {
            // Remembers the first match and steps past it. Later matches are folded into it and
            // removed; they lie behind it, so the index `first` stays valid.
            first = i++;
        } else {
            merge(devices_[first], devices_[i]);
            devices_.removeAt(i);
        }
    }
    if (first >= 0) {
        devices_[first].name = name;
        devices_[first].lastConnectedAt = now;
    } else {
        // A new device is unblocked and has the same moment as its addition and its last
        // connection.
        devices_.append(TrustedDevice{newId(), name, presented, false, now, now});
    }
    // Must follow the edits above, since sorting moves entries and `first` would then point at
    // another device.
    sortDevices();
    save();
    emit devicesChanged();
}

void TrustStore::recordConnection(const QString& deviceName) {
    // Stored names are display-safe; the host's name is compared in that form.
    const QString name = displaySafeDeviceName(deviceName);
    if (name.isEmpty()) return;
    // Names need not be unique. The list is sorted, so among equal names the most recently
    // connected device takes the new time.
    const auto it =
        std::find_if(devices_.begin(), devices_.end(), [&](const TrustedDevice& d) { return d.name == name; });
    if (it == devices_.end()) return;
    it->lastConnectedAt = environment_.now();
    sortDevices();
    save();
    emit devicesChanged();
}

void TrustStore::recordConnectionByFingerprint(const QString& fingerprint) {
    const QString presented = fingerprint.trimmed();
    if (presented.isEmpty()) return;
    const QString key = fingerprintKey(presented);
    const auto it = std::find_if(devices_.begin(), devices_.end(),
                                 [&](const TrustedDevice& d) { return fingerprintKey(d.fingerprint) == key; });
    if (it == devices_.end()) return;
    // Only the time changes; the name and blocked state stay. The iterator is not used after the
    // sort, which may put another device in its place.
    it->lastConnectedAt = environment_.now();
    sortDevices();
    save();
    emit devicesChanged();
}

void TrustStore::toggleBlocked(const QString& fingerprint) {
    const QString key = fingerprintKey(fingerprint);
    const auto first = std::find_if(devices_.begin(), devices_.end(),
                                    [&](const TrustedDevice& d) { return fingerprintKey(d.fingerprint) == key; });
    if (first == devices_.end()) return;
    // The new state comes from the first match and goes to every match, so entries with one key
    // end up alike instead of each being flipped. No sort is needed, as blocking does not affect
    // the order.
    const bool blocked = !first->blocked;
    for (auto& device : devices_)
        if (fingerprintKey(device.fingerprint) == key) device.blocked = blocked;
    save();
    emit devicesChanged();
}

void TrustStore::removeDevice(const QString& fingerprint) {
    const QString key = fingerprintKey(fingerprint);
    // Compares keys, so the caller may pass the fingerprint in another notation than the stored
    // one. Unlike the methods above, this one saves and emits even when nothing matched.
    devices_.removeIf([&](const TrustedDevice& d) { return fingerprintKey(d.fingerprint) == key; });
    save();
    emit devicesChanged();
}

void TrustStore::migrateFromUserDefaultsIfNeeded() {
    // Only an older version on another system kept this list; on Linux the
    // key is normally absent and this ends at once.
    if (defaults_ == nullptr || !defaults_->contains(legacyDefaultsKey)) return;
    // The setting is expected to hold JSON text as bytes; anything that does not parse to a
    // non-empty array ends the migration and leaves the setting in place.
    const QJsonDocument document = QJsonDocument::fromJson(defaults_->value(legacyDefaultsKey).toByteArray());
    if (!document.isArray() || document.array().isEmpty()) return;
    // The old times are seconds since this date. An entry with 86400.5 becomes 86400500 ms, that
    // is 2001-01-02 00:00:00.500 UTC.
    static const QDateTime referenceDate(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    QList<TrustedDevice> migrated;
    for (const QJsonValue& value : document.array()) {
        const QJsonObject entry = value.toObject();
        const QJsonValue name = entry.value(QStringLiteral("deviceName"));
        const QJsonValue fingerprint = entry.value(QStringLiteral("fingerprint"));
        const QJsonValue seconds = entry.value(QStringLiteral("lastConnectedAt"));
        const QJsonValue blocked = entry.value(QStringLiteral("isBlocked"));
        const auto milliseconds = Support::checkedIntegral<qint64>(seconds.toDouble() * 1000.0);
        // All or nothing: one malformed entry abandons the migration before devices_ is touched,
        // and the old setting stays. The conversions above may run before these checks because
        // Qt's JSON accessors return defaults for a wrong type.
        if (!value.isObject() || !name.isString() || !fingerprint.isString() || !seconds.isDouble() ||
            !blocked.isBool() || !milliseconds)
            return;
        const QDateTime date = referenceDate.addMSecs(*milliseconds);
        // The old list has a single time per device, so it serves as both the addition and the
        // last connection.
        migrated.append(TrustedDevice{newId(), displaySafeDeviceName(name.toString()), fingerprint.toString(),
                                      blocked.toBool(), date, date});
    }
    devices_ = migrated;
    // The result is not needed here, since save() follows in any case.
    mergeDuplicates();
    sortDevices();
    // The old setting is removed only once the file is written. If saving fails, it remains, and
    // the next start without a file migrates again.
    if (!save()) return;
    defaults_->remove(legacyDefaultsKey);
    print(QStringLiteral("[TrustStore] Migrated %1 trusted device(s) from UserDefaults to ").arg(devices_.size()) +
          pathText(fileURL_));
}

}  // namespace DidadivuApp::Trust
