/*
 * Prepares the application log, which is kept oldest first, for display: selection, text forms,
 * the latency rating and the decision to scroll.
 */
#include "DidadivuApp/control/LogListModel.h"

namespace DidadivuApp {

QList<LogEntry> filteredLogs(const QList<LogEntry>& logs, const QString& filterText,
                             const std::optional<LogLevel>& level) {
    QList<LogEntry> result;
    for (auto it = logs.crbegin(); it != logs.crend(); ++it) {
        const bool textPasses = filterText.isEmpty() || it->message.contains(filterText, Qt::CaseInsensitive);
        if (textPasses && (!level || it->level == *level)) result.append(*it);
    }
    return result;
}

// With 12 entries mid(7) gives the last five; with 3 the difference is -2, raised to 0, and all
// three are returned.
QList<LogEntry> recentLogs(const QList<LogEntry>& logs) { return logs.mid(std::max<qsizetype>(0, logs.size() - 5)); }

QString logTimeText(const LogEntry& entry) {
    return entry.timestamp.toLocalTime().toString(QStringLiteral("HH:mm:ss.zzz"));
}

QString logCopyLine(const LogEntry& entry) {
    return QStringLiteral("[") + logTimeText(entry) + QStringLiteral("] ") + rawValue(entry.level) +
           QStringLiteral(" ") + entry.message;
}

// The limits belong to the slower rating: exactly 50 ms is "OK" and exactly 100 ms is "SLOW".
std::optional<LatencyBadge> latencyBadge(const InputLatencyStats& stats) {
    if (stats.count < 1) return std::nullopt;
    if (stats.averageMs < 50) return LatencyBadge{QStringLiteral("GOOD"), BadgeColor::green};
    if (stats.averageMs < 100) return LatencyBadge{QStringLiteral("OK"), BadgeColor::orange};
    return LatencyBadge{QStringLiteral("SLOW"), BadgeColor::red};
}

// The first call only records the state. The id catches a new entry at constant length; the length
// also catches a change that leaves the newest entry in place.
bool LogListFollower::update(const QList<LogEntry>& logs) {
    std::optional<Support::Uuid> newest;
    if (!logs.isEmpty()) newest = logs.last().id;
    const bool changed = seen_ && (newest != newest_ || logs.size() != count_);
    seen_ = true;
    newest_ = newest;
    count_ = logs.size();
    return changed;
}

}  // namespace DidadivuApp
