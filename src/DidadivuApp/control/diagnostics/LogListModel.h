#pragma once

#include <optional>

#include <QList>
#include <QString>

#include "DidadivuApp/control/diagnostics/InputLatencyStats.h"
#include "DidadivuApp/control/diagnostics/LogEntry.h"

namespace DidadivuApp::Diagnostics {

// The entries to list, newest first: the message contains `filterText`
// (case-insensitive; an empty filter passes everything) and, when a level is
// chosen, the entry has that level.
QList<LogEntry> filteredLogs(const QList<LogEntry>& logs, const QString& filterText,
                             const std::optional<LogLevel>& level);
// Whether one entry passes those filters.
bool passesLogFilters(const LogEntry& entry, const QString& filterText, const std::optional<LogLevel>& level);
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

// Follows the log between looks so a list can add and drop rows instead of
// rebuilding them. The log only grows at its end and loses entries at its
// front (the cap), or is replaced as a whole (cleared). Every entry has a
// sequence number: its place counted from the first entry seen since the
// last start over, so a row knows whether its entry has left the log.
class LogListTracker {
public:
    struct Change {
        qsizetype dropped = 0;   // entries gone from the front
        qsizetype appended = 0;  // entries new at the end (the last ones of the log)
    };
    // The change since the previous look; none at the first look and when
    // the log changed otherwise (cleared, or more new entries than the cap):
    // the list is rebuilt then, and the tracker starts over from this log.
    std::optional<Change> update(const QList<LogEntry>& logs);
    // The sequence number of the log's first entry at the last look.
    qint64 firstSequence() const { return first_; }

private:
    void startOver(const QList<LogEntry>& logs);

    bool seen_ = false;
    std::optional<Support::Uuid> newest_;
    qsizetype count_ = 0;
    qint64 first_ = 0;
};

}  // namespace DidadivuApp::Diagnostics
