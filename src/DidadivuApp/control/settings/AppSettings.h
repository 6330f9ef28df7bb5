#pragma once

#include <QSettings>
#include <QString>
#include <memory>

namespace DidadivuApp::Settings {

// The application's settings file: INI form at
// $XDG_CONFIG_HOME/Didadivu/Didadivu.conf (default ~/.config/Didadivu).
namespace AppSettings {

inline constexpr const char* defaultPortKey = "didadivu.defaultPort";
inline constexpr const char* enableDebugLoggingKey = "didadivu.enableDebugLogging";
inline constexpr const char* maxLogEntriesKey = "didadivu.maxLogEntries";
inline constexpr const char* videoModeKey = "didadivu.videoMode";
inline constexpr const char* preferredCodecKey = "didadivu.preferredCodec";
inline constexpr const char* autostartKey = "didadivu.autostart";
inline constexpr const char* moveWindowsToVirtualDisplayKey = "didadivu.moveWindowsToVirtualDisplay";
inline constexpr const char* appLanguageKey = "didadivu.appLanguage";

QString filePath();
// A fresh view of `path` (empty: filePath()). Each read sees what another
// writer stored before it; each write is synced at once. A missing folder
// (0700) and an empty file (0600) are made first.
std::unique_ptr<QSettings> open(const QString& path = {});

// Readers that fall back to `fallback` for a missing or unusable value.
qint64 readInteger(const QSettings& settings, const char* key, qint64 fallback);
bool readBool(const QSettings& settings, const char* key, bool fallback);
QString readString(const QSettings& settings, const char* key, const QString& fallback);

}  // namespace AppSettings
}  // namespace DidadivuApp::Settings
