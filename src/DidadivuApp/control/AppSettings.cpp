/*
 * Opens the INI settings file and reads typed values from it. Each reader checks the type of the
 * stored value and returns the caller's fallback when the key is missing or the value does not
 * fit, so a damaged entry acts like an absent one.
 */
#include "DidadivuApp/control/AppSettings.h"

#include "Support/Paths.h"

namespace DidadivuApp::AppSettings {

QString filePath() {
    return QString::fromStdString((Support::configDirectory() / "Didadivu.conf").string());
}

std::unique_ptr<QSettings> open(const QString& path) {
    return std::make_unique<QSettings>(path.isEmpty() ? filePath() : path, QSettings::IniFormat);
}

// Values written by this process come back with their own type; values read
// from the file come back as text.
qint64 readInteger(const QSettings& settings, const char* key, qint64 fallback) {
    const QVariant stored = settings.value(key);
    // Only text goes on to be parsed: "42" gives 42, while "4x" gives the fallback. A missing key
    // has no valid type and lands in the default case.
    switch (stored.typeId()) {
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt: return stored.toLongLong();
        case QMetaType::QString: break;
        default: return fallback;
    }
    bool ok = false;
    const qint64 value = stored.toString().toLongLong(&ok);
    return ok ? value : fallback;
}

bool readBool(const QSettings& settings, const char* key, bool fallback) {
    const QVariant stored = settings.value(key);
    if (stored.typeId() == QMetaType::Bool) return stored.toBool();
    if (stored.typeId() != QMetaType::QString) return fallback;
    const QString text = stored.toString();
    // The match is exact, so "TRUE" or "1" gives the fallback.
    if (text == QLatin1String("true")) return true;
    if (text == QLatin1String("false")) return false;
    return fallback;
}

QString readString(const QSettings& settings, const char* key, const QString& fallback) {
    const QVariant stored = settings.value(key);
    // A stored empty string is still a string and is returned as it is.
    if (!stored.isValid() || stored.typeId() != QMetaType::QString) return fallback;
    return stored.toString();
}

}  // namespace DidadivuApp::AppSettings
