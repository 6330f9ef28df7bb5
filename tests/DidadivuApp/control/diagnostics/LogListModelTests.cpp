// The Logs tab's model: filters, badges, following the newest entry.
#include <gtest/gtest.h>

#include <QTimeZone>

#include "DidadivuApp/control/diagnostics/LogListModel.h"
#include "Support/Uuid.h"

using DidadivuApp::Diagnostics::BadgeColor;
using DidadivuApp::Diagnostics::InputLatencyStats;
using DidadivuApp::Diagnostics::LatencyBadge;
using DidadivuApp::Diagnostics::LogEntry;
using DidadivuApp::Diagnostics::LogLevel;
using DidadivuApp::Diagnostics::LogListFollower;
using DidadivuApp::Diagnostics::LogListTracker;

namespace {

// A new random id is drawn on each call, so two entries with the same text still differ. The
// default time is also taken anew per call.
LogEntry entry(LogLevel level, const QString& message, QDateTime time = QDateTime::currentDateTime()) {
    return LogEntry{Support::Uuid::random(), time, level, message};
}

// Ids and times differ from run to run, so the expectations compare the messages alone, in list
// order.
QStringList messages(const QList<LogEntry>& entries) {
    QStringList out;
    for (const auto& e : entries) out << e.message;
    return out;
}

}  // namespace

TEST(LogListModel, FiltersCopyLineAndBadges) {
    // Oldest first, as the log grows. The filtered results below come back newest first.
    const QList<LogEntry> logs = {
        entry(LogLevel::info, "Host started"),   entry(LogLevel::warning, "WARN about the PORT"),
        entry(LogLevel::error, "Port busy"),     entry(LogLevel::error, "Disk full"),
        entry(LogLevel::warning, "Client gone"), entry(LogLevel::success, "Exported to /tmp/port.json"),
    };
    // Text and level must both match, and letter case is ignored. The filter isn't trimmed: one
    // space matches all six messages because each contains one, while two spaces match none.
    const struct {
        QString filter;
        std::optional<LogLevel> level;
        QStringList expected;
    } cases[] = {
        {"",
         std::nullopt,
         {"Exported to /tmp/port.json", "Client gone", "Disk full", "Port busy", "WARN about the PORT",
          "Host started"}},
        {"port", std::nullopt, {"Exported to /tmp/port.json", "Port busy", "WARN about the PORT"}},
        {"warn", std::nullopt, {"WARN about the PORT"}},  // the message only, not the level name
        {"", LogLevel::error, {"Disk full", "Port busy"}},
        {"pORt", LogLevel::error, {"Port busy"}},
        {" ",
         std::nullopt,
         {"Exported to /tmp/port.json", "Client gone", "Disk full", "Port busy", "WARN about the PORT",
          "Host started"}},
        {"  ", std::nullopt, {}},
        {"x", LogLevel::debug, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(messages(filteredLogs(logs, c.filter, c.level)), c.expected) << c.filter.toStdString();
    }
    // The last five entries, still oldest first: of the six, only "Host started" falls out.
    EXPECT_EQ(messages(recentLogs(logs)), (QStringList{"WARN about the PORT", "Port busy", "Disk full", "Client gone",
                                                       "Exported to /tmp/port.json"}));
    // With fewer than five entries the whole list comes back.
    EXPECT_EQ(messages(recentLogs(logs.mid(0, 3))), (QStringList{"Host started", "WARN about the PORT", "Port busy"}));

    // Built in the system's zone and handed over as UTC below, so the copied line must convert
    // back to local time to show 14:03:07. The 45 milliseconds are padded to 045.
    const QDateTime local(QDate(2025, 3, 7), QTime(14, 3, 7, 45), QTimeZone::systemTimeZone());
    EXPECT_EQ(logCopyLine(entry(LogLevel::warning, "Host stopped", local.toUTC())),
              QStringLiteral("[14:03:07.045] WARN Host stopped"));
    // A line break in the message is copied unchanged, and the level appears as its raw text, OK.
    EXPECT_EQ(logCopyLine(entry(LogLevel::success, "two\nlines", local)),
              QStringLiteral("[14:03:07.045] OK two\nlines"));

    // A first value of 0 gives no badge, whatever the other numbers are. Otherwise the average
    // decides, and each limit belongs to the slower badge: 49.99 is GOOD but 50 is OK, 99.9 is OK
    // but 100 is SLOW.
    const struct {
        InputLatencyStats stats;
        std::optional<LatencyBadge> badge;
    } badges[] = {
        {{0, 10, 10}, std::nullopt},
        {{1, 49.99, 0}, LatencyBadge{"GOOD", BadgeColor::green}},
        {{1, 50, 0}, LatencyBadge{"OK", BadgeColor::orange}},
        {{3, 99.9, 0}, LatencyBadge{"OK", BadgeColor::orange}},
        {{3, 100, 0}, LatencyBadge{"SLOW", BadgeColor::red}},
    };
    for (const auto& b : badges) EXPECT_EQ(latencyBadge(b.stats), b.badge) << b.stats.averageMs;
}

TEST(LogListModel, FollowsTheNewestEntryAlsoAtTheCap) {
    // The follower remembers what it saw at the last update, so the order of the calls below
    // matters.
    LogListFollower follower;
    QList<LogEntry> logs = {entry(LogLevel::info, "a"), entry(LogLevel::info, "b")};
    EXPECT_FALSE(follower.update(logs));  // first look: no scroll
    EXPECT_FALSE(follower.update(logs));  // nothing new
    logs.append(entry(LogLevel::info, "c"));
    EXPECT_TRUE(follower.update(logs));
    // At the cap: the oldest goes, the count stays, the list still follows.
    logs.removeFirst();
    logs.append(entry(LogLevel::info, "d"));
    // There are three entries before and after, so comparing counts would miss this change.
    EXPECT_TRUE(follower.update(logs));
    logs.clear();
    // Emptying the list counts as a change once; the second look at the empty list reports
    // nothing.
    EXPECT_TRUE(follower.update(logs));
    EXPECT_FALSE(follower.update(logs));
}

TEST(LogListModel, TheTrackerTellsWhatWasAppendedAndDroppedOrThatTheListMustBeRebuilt) {
    LogListTracker tracker;
    QList<LogEntry> logs = {entry(LogLevel::info, "a"), entry(LogLevel::info, "b")};
    // An empty result means the caller can't patch its list and must rebuild it; numbering then
    // starts at 0.
    EXPECT_FALSE(tracker.update(logs));  // first look: build the list
    EXPECT_EQ(tracker.firstSequence(), 0);
    using Change = LogListTracker::Change;
    // The update runs while the arguments are evaluated, so firstSequence() is read after it. The
    // ASSERT leaves only this lambda, which is enough to keep the empty optional from being
    // dereferenced.
    const auto expect = [&](std::optional<Change> change, qsizetype dropped, qsizetype appended, qint64 first) {
        ASSERT_TRUE(change);
        EXPECT_EQ(change->dropped, dropped);
        EXPECT_EQ(change->appended, appended);
        EXPECT_EQ(tracker.firstSequence(), first);
    };
    expect(tracker.update(logs), 0, 0, 0);  // nothing new
    logs.append(entry(LogLevel::info, "c"));
    expect(tracker.update(logs), 0, 1, 0);
    // At the cap: one in, one out; the first entry's number moves on.
    logs.removeFirst();
    logs.append(entry(LogLevel::info, "d"));
    // The list is now b, c, d. Dropping a moves the first number from 0 to 1.
    expect(tracker.update(logs), 1, 1, 1);
    // A batch larger than what the cap dropped.
    logs.remove(0, 2);
    for (const char* m : {"e", "f", "g"}) logs.append(entry(LogLevel::info, m));
    // From b, c, d to d, e, f, g: two dropped, three appended, and the first number goes from 1 to
    // 3. The surviving d is what ties the old list to the new one.
    expect(tracker.update(logs), 2, 3, 3);
    ASSERT_EQ(logs.first().message, "d");  // sequence 3: a=0, b=1, c=2

    // Cleared and written again: the newest known entry is gone, rebuild.
    logs = {entry(LogLevel::info, "Log cleared")};
    EXPECT_FALSE(tracker.update(logs));
    // A rebuild discards the old numbering, so the first entry is 0 again rather than continuing
    // from 3.
    EXPECT_EQ(tracker.firstSequence(), 0);
    // The failed update still took in the new list, so the same list now counts as unchanged.
    expect(tracker.update(logs), 0, 0, 0);
    // More new entries than the cap keeps: the newest known entry left too.
    const QList<LogEntry> burst = {entry(LogLevel::info, "x"), entry(LogLevel::info, "y")};
    logs = burst;
    EXPECT_FALSE(tracker.update(logs));
    // From an empty log every entry is new.
    logs.clear();
    // Clearing also asks for a rebuild, since the newest known entry is gone.
    EXPECT_FALSE(tracker.update(logs));
    logs.append(entry(LogLevel::info, "z"));
    // With an empty list as the known state there is no entry to find again, so z is a plain
    // append and no rebuild is needed.
    expect(tracker.update(logs), 0, 1, 0);
}
