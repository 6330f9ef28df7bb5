/*
 * Maps typed getters and setters onto keys of the settings file. No value is cached: a getter
 * opens the file, reads one key and falls back to a default, while a setter goes through store().
 * Objects with the same path therefore share their state through the file alone.
 */
#include "DidadivuApp/control/settings/StoredSettings.h"

#include <QVariant>

#include "DidadivuApp/control/settings/AppSettings.h"

namespace DidadivuApp::Settings {

namespace {

constexpr std::int64_t defaultMaxLogEntries = 1000;

// setValue() alone may stay in memory; sync() writes it out, so the next getter's newly opened
// view finds it.
void store(const QString& path, const char* key, const QVariant& value) {
    auto settings = AppSettings::open(path);
    settings->setValue(key, value);
    settings->sync();
}

}  // namespace

std::int64_t StoredSettings::defaultPort(std::int64_t fallback) const {
    // The temporary QSettings lives until the end of the full expression, so the reference stays
    // valid during the read.
    return AppSettings::readInteger(*AppSettings::open(path_), AppSettings::defaultPortKey, fallback);
}

void StoredSettings::setDefaultPort(std::int64_t value) const {
    // QVariant has no constructor for long, which std::int64_t is on 64-bit Linux; the cast avoids
    // an ambiguous call.
    store(path_, AppSettings::defaultPortKey, static_cast<qlonglong>(value));
}

bool StoredSettings::enableDebugLogging() const {
    return AppSettings::readBool(*AppSettings::open(path_), AppSettings::enableDebugLoggingKey, false);
}

void StoredSettings::setEnableDebugLogging(bool value) const {
    store(path_, AppSettings::enableDebugLoggingKey, value);
}

std::int64_t StoredSettings::maxLogEntries() const {
    const auto value =
        AppSettings::readInteger(*AppSettings::open(path_), AppSettings::maxLogEntriesKey, defaultMaxLogEntries);
    // A negative cap can only come from an edit outside the app: use the default.
    return value < 0 ? defaultMaxLogEntries : value;
}

// Stores the number unchecked: -5 is written as it is, yet maxLogEntries() then returns 1000. Zero
// is kept and read back as 0.
void StoredSettings::setMaxLogEntries(std::int64_t value) const {
    store(path_, AppSettings::maxLogEntriesKey, static_cast<qlonglong>(value));
}

QString StoredSettings::videoModeRaw() const {
    return AppSettings::readString(*AppSettings::open(path_), AppSettings::videoModeKey, QStringLiteral("720p30"));
}

QString StoredSettings::preferredCodecRaw() const {
    return AppSettings::readString(*AppSettings::open(path_), AppSettings::preferredCodecKey, QStringLiteral("hevc"));
}

// Text that names no mode gives 720p30 here, while videoModeRaw() still returns that text.
DidadivuMedia::VideoQualityMode StoredSettings::videoMode() const {
    return DidadivuMedia::videoQualityModeFromRawValue(videoModeRaw().toStdString())
        .value_or(DidadivuMedia::VideoQualityMode::p720p30);
}

void StoredSettings::setVideoMode(DidadivuMedia::VideoQualityMode mode) const {
    // fromUtf8() gets a bare pointer and reads up to the NUL, so rawValue() must supply terminated
    // text.
    store(path_, AppSettings::videoModeKey, QString::fromUtf8(DidadivuMedia::rawValue(mode).data()));
}

// A missing value reads as "hevc", but any other stored text, even "HEVC", selects h264.
DidadivuMedia::VideoCodec StoredSettings::preferredCodec() const {
    return preferredCodecRaw() == QLatin1String("hevc") ? DidadivuMedia::VideoCodec::hevc
                                                        : DidadivuMedia::VideoCodec::h264;
}

void StoredSettings::setPreferredCodec(DidadivuMedia::VideoCodec codec) const {
    store(path_, AppSettings::preferredCodecKey, QString::fromUtf8(DidadivuMedia::rawValue(codec).data()));
}

bool StoredSettings::autostart() const {
    return AppSettings::readBool(*AppSettings::open(path_), AppSettings::autostartKey, false);
}

void StoredSettings::setAutostart(bool value) const { store(path_, AppSettings::autostartKey, value); }

// Unlike the other switches, this one is on until a value is stored.
bool StoredSettings::moveWindowsToVirtualDisplay() const {
    return AppSettings::readBool(*AppSettings::open(path_), AppSettings::moveWindowsToVirtualDisplayKey, true);
}

void StoredSettings::setMoveWindowsToVirtualDisplay(bool value) const {
    store(path_, AppSettings::moveWindowsToVirtualDisplayKey, value);
}

}  // namespace DidadivuApp::Settings
