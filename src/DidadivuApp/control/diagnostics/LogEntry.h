#pragma once

#include "Support/Uuid.h"

#include <QDateTime>
#include <QString>
#include <optional>

namespace DidadivuApp::Diagnostics {

// Severity of an application log entry. The raw value is what the log file,
// the diagnostics export and the level badge show.
enum class LogLevel { info, warning, error, debug, success };

// "INFO", "WARN", "ERROR", "DEBUG" or "OK".
QString rawValue(LogLevel level);
// Exactly one of the five raw values (case-sensitive); anything else is none.
std::optional<LogLevel> logLevelFromRawValue(const QString& raw);

// One entry of the application log. The timestamp is the moment of creation
// (UTC, millisecond precision); the message is kept unchanged.
struct LogEntry {
    Support::Uuid id;
    QDateTime timestamp;
    LogLevel level = LogLevel::info;
    QString message;

    friend bool operator==(const LogEntry&, const LogEntry&) = default;
};

}  // namespace DidadivuApp::Diagnostics
