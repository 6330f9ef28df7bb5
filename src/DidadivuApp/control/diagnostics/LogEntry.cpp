/*
 * Maps log levels to their text and back through one shared table, so both directions agree.
 */
#include "DidadivuApp/control/diagnostics/LogEntry.h"

#include <array>
#include <utility>

namespace DidadivuApp::Diagnostics {

namespace {

// A new level needs an entry here and a larger array size; without the entry rawValue returns an
// empty string and the text cannot be parsed back.
constexpr std::array<std::pair<LogLevel, const char*>, 5> kLevelNames{{
    {LogLevel::info, "INFO"},
    {LogLevel::warning, "WARN"},
    {LogLevel::error, "ERROR"},
    {LogLevel::debug, "DEBUG"},
    {LogLevel::success, "OK"},
}};

}  // namespace

QString rawValue(LogLevel level) {
    for (const auto& [value, name] : kLevelNames) {
        if (value == level) {
            return QString::fromLatin1(name);
        }
    }
    return {};
}

std::optional<LogLevel> logLevelFromRawValue(const QString& raw) {
    for (const auto& [value, name] : kLevelNames) {
        if (raw == QLatin1String(name)) {
            return value;
        }
    }
    return std::nullopt;
}

}  // namespace DidadivuApp::Diagnostics
