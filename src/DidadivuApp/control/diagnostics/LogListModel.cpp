/*
 * Prepares log entries for display by filtering, shortening and formatting them, and detects how
 * the log changed between two looks. The follower and the tracker remember only the newest entry's
 * id and the count, not the log itself.
 */
#include "DidadivuApp/control/diagnostics/LogListModel.h"

namespace DidadivuApp::Diagnostics {

bool passesLogFilters(const LogEntry& entry, const QString& filterText, const std::optional<LogLevel>& level) {
    const bool textPasses = filterText.isEmpty() || entry.message.contains(filterText, Qt::CaseInsensitive);
    return textPasses && (!level || entry.level == *level);
}

// Walks the log backwards, so the result is newest first, the reverse of the input.
QList<LogEntry> filteredLogs(const QList<LogEntry>& logs, const QString& filterText,
                             const std::optional<LogLevel>& level) {
    QList<LogEntry> result;
    for (auto it = logs.crbegin(); it != logs.crend(); ++it) {
        if (passesLogFilters(*it, filterText, level)) result.append(*it);
    }
    return result;
}

// Keeps the last five in their original order: 8 entries start at index 3, while 3 entries give
// -2, raised to 0.
QList<LogEntry> recentLogs(const QList<LogEntry>& logs) { return logs.mid(std::max<qsizetype>(0, logs.size() - 5)); }

QString logTimeText(const LogEntry& entry) {
    return entry.timestamp.toLocalTime().toString(QStringLiteral("HH:mm:ss.zzz"));
}

QString logCopyLine(const LogEntry& entry) {
    return QStringLiteral("[") + logTimeText(entry) + QStringLiteral("] ") + rawValue(entry.level) +
           QStringLiteral(" ") + entry.message;
}

std::optional<LatencyBadge> latencyBadge(const InputLatencyStats& stats) {
    if (stats.count < 1) return std::nullopt;
    // Upper limits are exclusive: an average of exactly 50 ms is OK and exactly 100 ms is SLOW.
    if (stats.averageMs < 50) return LatencyBadge{QStringLiteral("GOOD"), BadgeColor::green};
    if (stats.averageMs < 100) return LatencyBadge{QStringLiteral("OK"), BadgeColor::orange};
    return LatencyBadge{QStringLiteral("SLOW"), BadgeColor::red};
}

bool LogListFollower::update(const QList<LogEntry>& logs) {
    std::optional<Support::Uuid> newest;
    if (!logs.isEmpty()) newest = logs.last().id;
    // The first look only records the state and reports no change. The count is compared too,
    // since entries can leave while the newest stays.
    const bool changed = seen_ && (newest != newest_ || logs.size() != count_);
    seen_ = true;
    newest_ = newest;
    count_ = logs.size();
    return changed;
}

void LogListTracker::startOver(const QList<LogEntry>& logs) {
    seen_ = true;
    first_ = 0;
    count_ = logs.size();
    newest_ = logs.isEmpty() ? std::nullopt : std::optional<Support::Uuid>(logs.last().id);
}

// Returns none on the first look and whenever the old newest entry cannot be placed; the tracker
// has then started over and the caller cannot update step by step.
std::optional<LogListTracker::Change> LogListTracker::update(const QList<LogEntry>& logs) {
    if (!seen_) {
        startOver(logs);
        return std::nullopt;
    }
    Change change;
    if (!newest_) {
        // The log was empty: everything in it is new.
        change.appended = logs.size();
    } else {
        // The newest entry of the previous look, searched from the end: one
        // step for a single new entry.
        qsizetype at = logs.size() - 1;
        while (at >= 0 && logs[at].id != *newest_) --at;
        // If 5 entries were known and the old newest moved from index 4 to 3, 5 - 1 - 3 = 1 was
        // dropped from the front.
        change.dropped = count_ - 1 - at;
        // Below zero means the old newest is gone, or sits further back than before, which
        // dropping and appending alone cannot explain.
        if (at < 0 || change.dropped < 0) {
            startOver(logs);
            return std::nullopt;
        }
        change.appended = logs.size() - 1 - at;
    }
    // Adding the drops keeps first_ plus index constant for a surviving entry: 0 + 4 before, 1 + 3
    // after.
    first_ += change.dropped;
    count_ = logs.size();
    newest_ = logs.isEmpty() ? std::nullopt : std::optional<Support::Uuid>(logs.last().id);
    return change;
}

}  // namespace DidadivuApp::Diagnostics
