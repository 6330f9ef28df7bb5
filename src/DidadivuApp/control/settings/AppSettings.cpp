#include "DidadivuApp/control/settings/AppSettings.h"

#include <fcntl.h>
#include <unistd.h>

#include <exception>
#include <filesystem>

#include "Support/Paths.h"
#include "Support/PrivateFolders.h"

namespace DidadivuApp::Settings::AppSettings {
namespace {

// QSettings makes a missing folder and file with the process's default
// modes, and keeps the modes of a file that exists when it replaces it: the
// folder and the file are made first, owner-only.
void prepareOwnerOnly(const QString& path) {
    const std::filesystem::path file = path.toStdString();
    try {
        if (file.has_parent_path()) Support::createPrivateFolders(file.parent_path());
    } catch (const std::exception&) {
        return;  // QSettings reports the file as not writable
    }
    const int fd = ::open(file.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
}

}  // namespace

QString filePath() { return QString::fromStdString((Support::configDirectory() / "Didadivu.conf").string()); }

std::unique_ptr<QSettings> open(const QString& path) {
    const QString file = path.isEmpty() ? filePath() : path;
    prepareOwnerOnly(file);
    return std::make_unique<QSettings>(file, QSettings::IniFormat);
}

// Values written by this process come back with their own type; values read
// from the file come back as text.
qint64 readInteger(const QSettings& settings, const char* key, qint64 fallback) {
    const QVariant stored = settings.value(key);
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
    if (text == QLatin1String("true")) return true;
    if (text == QLatin1String("false")) return false;
    return fallback;
}

QString readString(const QSettings& settings, const char* key, const QString& fallback) {
    const QVariant stored = settings.value(key);
    if (!stored.isValid() || stored.typeId() != QMetaType::QString) return fallback;
    return stored.toString();
}

}  // namespace DidadivuApp::Settings::AppSettings
