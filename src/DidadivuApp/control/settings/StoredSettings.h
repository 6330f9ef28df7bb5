#pragma once

#include <QString>
#include <cstdint>
#include <utility>

#include "DidadivuMedia/VideoCodec.h"
#include "DidadivuMedia/VideoQualityMode.h"

namespace DidadivuApp::Settings {

// The application's stored settings, typed, with their defaults: each read
// opens the settings file afresh (AppSettings::open), each write is synced
// at once.
class StoredSettings {
public:
    // `path` empty: AppSettings::filePath().
    explicit StoredSettings(QString path = {}) : path_(std::move(path)) {}

    const QString& path() const { return path_; }

    // The port; `fallback` when none is stored.
    std::int64_t defaultPort(std::int64_t fallback) const;
    void setDefaultPort(std::int64_t value) const;
    bool enableDebugLogging() const;
    void setEnableDebugLogging(bool value) const;
    // The log list's cap (a negative stored cap reads as the default, 1000).
    std::int64_t maxLogEntries() const;
    void setMaxLogEntries(std::int64_t value) const;
    // The stored texts ("720p30", "hevc" when none).
    QString videoModeRaw() const;
    QString preferredCodecRaw() const;
    DidadivuMedia::VideoQualityMode videoMode() const;
    void setVideoMode(DidadivuMedia::VideoQualityMode mode) const;
    DidadivuMedia::VideoCodec preferredCodec() const;
    void setPreferredCodec(DidadivuMedia::VideoCodec codec) const;
    bool autostart() const;
    void setAutostart(bool value) const;
    bool moveWindowsToVirtualDisplay() const;
    void setMoveWindowsToVirtualDisplay(bool value) const;

private:
    QString path_;
};

}  // namespace DidadivuApp::Settings
