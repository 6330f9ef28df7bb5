#include "DidadivuApp/control/AppSettings.h"

#include "Support/Paths.h"

namespace DidadivuApp::AppSettings {

QString filePath() {
    return QString::fromStdString((Support::configDirectory() / "Didadivu.conf").string());
}

std::unique_ptr<QSettings> open(const QString& path) {
    return std::make_unique<QSettings>(path.isEmpty() ? filePath() : path, QSettings::IniFormat);
}

qint64 readInteger(const QSettings& settings, const char* key, qint64 fallback) {
    const QVariant stored = settings.value(key);
    if (!stored.isValid() || stored.typeId() != QMetaType::QString) return fallback;
    bool ok = false;
    const qint64 value = stored.toString().toLongLong(&ok);
    return ok ? value : fallback;
}

bool readBool(const QSettings& settings, const char* key, bool fallback) {
    const QVariant stored = settings.value(key);
    if (!stored.isValid() || stored.typeId() != QMetaType::QString) return fallback;
    const QString text = stored.toString();
    if (text == QLatin1String("true")) return true;
    if (text == QLatin1String("false")) return false;
    return fallback;
}

QString readString(const QSettings& settings, const char* key, const QString& fallback) {
    const QVariant stored = settings.value(key);
    if (!stored.isValid() || stored.typeId() != QMetaType::QString) return fallback;
    return stored.toString();
}

}  // namespace DidadivuApp::AppSettings
