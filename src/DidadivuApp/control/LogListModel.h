#pragma once

#include <optional>

#include <QList>
#include <QString>

#include "DidadivuApp/control/InputLatencyStats.h"
#include "DidadivuApp/control/LogEntry.h"

namespace DidadivuApp {

// The entries to list, newest first: the message contains `filterText`
// (case-insensitive; an empty filter passes everything) and, when a level is
// chosen, the entry has that level.
QList<LogEntry> filteredLogs(const QList<LogEntry>& logs, const QString& filterText,
                             const std::optional<LogLevel>& level);
// The last five entries, oldest of them first.
QList<LogEntry> recentLogs(const QList<LogEntry>& logs);
// The entry's local time as "HH:mm:ss.SSS".
QString logTimeText(const LogEntry& entry);
// "[14:03:07.045] WARN Host stopped": the line a click copies (no line feed).
QString logCopyLine(const LogEntry& entry);

enum class BadgeColor { green, orange, red };
struct LatencyBadge {
    QString text;
    BadgeColor color;
    friend bool operator==(const LatencyBadge&, const LatencyBadge&) = default;
};
// None without samples; "GOOD" below 50 ms, "OK" below 100 ms, else "SLOW".
std::optional<LatencyBadge> latencyBadge(const InputLatencyStats& stats);

// Decides when the log list scrolls to its newest passing entry: whenever the
// newest entry of the log changes (a new entry, also when the list is at its
// cap and its length stays the same), never on the first look.
class LogListFollower {
public:
    // True when the list should scroll to its top.
    bool update(const QList<LogEntry>& logs);

private:
    bool seen_ = false;
    std::optional<Support::Uuid> newest_;
    qsizetype count_ = 0;
};

}  // namespace DidadivuApp
