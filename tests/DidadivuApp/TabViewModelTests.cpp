/*
 * Checks the functions that turn host figures, log entries and settings input into the texts,
 * badges and numbers the user interface shows. The formatting, filter and parsing tests feed plain
 * values in and compare exact results, with the edge cases laid out in tables. Two log tests
 * differ: their follower and tracker remember the list from the call before, so the order of the
 * updates is part of the test. The log tests build their lists with one shared helper, which gives
 * each entry its own random id.
 */
#include <gtest/gtest.h>

#include <QTimeZone>

#include <limits>

#include "DidadivuApp/control/diagnostics/LogListModel.h"
#include "DidadivuApp/control/settings/SettingsNumberRules.h"
#include "DidadivuApp/control/view/ConnectionItems.h"
#include "DidadivuApp/control/view/StatsFormatting.h"
#include "DidadivuApp/control/view/TextCuts.h"

using namespace DidadivuApp;
using DidadivuApp::Diagnostics::BadgeColor;
using DidadivuApp::Diagnostics::HostPerformanceSummary;
using DidadivuApp::Diagnostics::InputLatencyStats;
using DidadivuApp::Diagnostics::LatencyBadge;
using DidadivuApp::Diagnostics::LiveVideoQuality;
using DidadivuApp::Diagnostics::LogEntry;
using DidadivuApp::Diagnostics::LogLevel;
using DidadivuApp::Diagnostics::LogListFollower;
using DidadivuApp::Diagnostics::LogListTracker;
using DidadivuApp::Settings::clampedLogEntries;
using DidadivuApp::Settings::parseSettingsInteger;
using DidadivuApp::Settings::validPort;
using DidadivuApp::View::ConnectionInputs;
using DidadivuApp::View::ConnectionStatItem;
using DidadivuApp::View::StatTile;
using DidadivuApp::View::StatsGridInputs;
using DidadivuApp::View::SummaryColumn;
using DidadivuApp::View::clientFpsText;
using DidadivuApp::View::formatBitrate;
using DidadivuApp::View::formatDuration;
using DidadivuApp::View::leadingGraphemes;
using DidadivuApp::View::qualityLabel;
using DidadivuApp::View::shortFingerprint;
using DidadivuApp::View::summaryColumns;

namespace {

// Means "no value", which the texts keep apart from a real zero.
const QString dash = QStringLiteral("\u2014");

// With a random id, two entries with the same message are still different entries. The default
// time is taken anew at each call.
LogEntry entry(LogLevel level, const QString& message, QDateTime time = QDateTime::currentDateTime()) {
    return LogEntry{Support::Uuid::random(), time, level, message};
}

// Ids differ from run to run, so lists are compared by their messages alone.
QStringList messages(const QList<LogEntry>& entries) {
    QStringList out;
    for (const auto& e : entries) out << e.message;
    return out;
}

}  // namespace

TEST(StatsFormatting, BitrateDurationAndQuality) {
    // The unit is chosen before rounding: 999999 is still below a million, so it becomes 999.999
    // and prints as "1000 Kbps", not "1.0 Mbps". Negative values stay in plain bps.
    const std::pair<std::int64_t, const char*> bitrates[] = {
        {0, "0 bps"},          {999, "999 bps"},       {1000, "1 Kbps"},         {1499, "1 Kbps"},
        {999999, "1000 Kbps"}, {1000000, "1.0 Mbps"},   {2500000, "2.5 Mbps"},    {12345678, "12.3 Mbps"},
        {-5, "-5 bps"},        {std::numeric_limits<std::int64_t>::max(), "9223372036854.8 Mbps"},
    };
    for (const auto& [b, text] : bitrates) EXPECT_EQ(formatBitrate(b), QString::fromUtf8(text)) << b;

    // Minutes are the largest unit, so 3661 seconds read "61m 1s" and no hours appear.
    const std::pair<std::int64_t, const char*> durations[] = {
        {0, "0s"}, {59, "59s"}, {60, "1m 0s"}, {125, "2m 5s"}, {3600, "60m 0s"}, {3661, "61m 1s"}};
    for (const auto& [t, text] : durations) EXPECT_EQ(formatDuration(t), QString::fromUtf8(text)) << t;

    const LiveVideoQuality live{QStringLiteral("hevc"), 1920, 1080, 60.0, 12000000};
    auto truncated = live;
    // The label cuts the rate down, 59.9 to 59, while the Stream FPS tile below rounds the same
    // value to 60.
    truncated.fps = 59.9;
    auto noWidth = live;
    noWidth.width = 0;
    auto badFps = live;
    badFps.fps = std::numeric_limits<double>::infinity();
    const struct {
        std::optional<LiveVideoQuality> live;
        QString stored;
        QString expected;
    } qualities[] = {
        {live, QStringLiteral("720p30"), QStringLiteral("1080p60 HEVC")},
        {truncated, QStringLiteral("720p30"), QStringLiteral("1080p59 HEVC")},
        {noWidth, QStringLiteral("1080p60"), QStringLiteral("1080p \u00B7 60 fps")},
        {std::nullopt, QStringLiteral("1080p30"), QStringLiteral("1080p \u00B7 30 fps")},
        {std::nullopt, QString(), QStringLiteral("720p \u00B7 30 fps")},
        {std::nullopt, QStringLiteral("1080p61"), QStringLiteral("720p \u00B7 30 fps")},
        {badFps, QStringLiteral("1080p60"), QStringLiteral("1080p \u00B7 60 fps")},
    };
    for (const auto& q : qualities) EXPECT_EQ(qualityLabel(q.live, q.stored), q.expected) << q.expected.toStdString();
}

TEST(StatsFormatting, TilesShowPlaceholdersForMissingValues) {
    StatsGridInputs idle;
    idle.latestHostCpuPercent = 55;  // stored, but not listening
    idle.latestHostMemMB = 120;
    // The leading 0 makes the other two figures count for nothing: the tile shows the dash, not
    // 33.0.
    idle.inputLatency = {0, 33.0, 40.0};
    idle.videoFramesPerSecond = 59.9;
    // The order is fixed too, as the checks further down pick tiles by index.
    QList<StatTile> expected = {
        {"Connection", "Idle", "link"},         {"Stream FPS", "60 fps", "video"},
        {"Video Bitrate", "0 bps", "antenna"},  {"Quality", "720p \u00B7 30 fps", "display"},
        {"Input Latency", dash, "cursor"},      {"Host CPU", dash, "cpu"},
        {"Host Memory", dash, "memory"},
    };
    EXPECT_EQ(statTiles(idle), expected);

    // Copied from idle, so 55 and 120 are the same stored figures as before; listening is what
    // makes them appear.
    StatsGridInputs live = idle;
    live.currentConnectionActive = true;
    live.isListening = true;
    live.inputLatency = {1, 12.34, 12.34};
    live.videoBitrateBps = 999999;
    live.liveQuality = LiveVideoQuality{QStringLiteral("h264"), 1280, 720, 30.0, 4000000};
    const auto tiles = statTiles(live);
    EXPECT_EQ(tiles[0].value, "Active");
    EXPECT_EQ(tiles[2].value, "1000 Kbps");
    EXPECT_EQ(tiles[3].value, "720p30 H264");
    EXPECT_EQ(tiles[4].value, "12.3 ms");
    EXPECT_EQ(tiles[5].value, "55%");
    EXPECT_EQ(tiles[6].value, "120 MB");

    HostPerformanceSummary summary;
    // An exact half goes to the even neighbour in these columns: 12.5 gives 12, 99.5 gives 100 and
    // 4.25 gives 4.2.
    summary.avgCpuPercent = 12.5;
    summary.maxCpuPercent = 40.4;
    summary.avgMemoryMB = 99.5;
    summary.maxMemoryMB = 130;
    summary.avgFps = 30;
    summary.minFps = 24;
    summary.avgBitrateMbps = 4.25;
    summary.totalDroppedFrames = 9;
    // Bitrate and dropped frames have no extreme value to show, so their second text is absent,
    // not empty.
    const QList<SummaryColumn> columns = {
        {"Avg CPU", "12%", QStringLiteral("40%")}, {"Avg Memory", "100 MB", QStringLiteral("130 MB")},
        {"Avg FPS", "30", QStringLiteral("24")},   {"Avg Bitrate", "4.2 Mbps", std::nullopt},
        {"Dropped", "9", std::nullopt},
    };
    EXPECT_EQ(summaryColumns(summary), columns);
}

TEST(ConnectionItems, FiguresAndPlaceholders) {
    ConnectionInputs in;
    // With untouched inputs the counters read 0, but jitter and the whole third card show the
    // dash, so a missing figure is not taken for a perfect one.
    auto cards = connectionItems(in);
    ASSERT_EQ(cards.size(), 3);
    EXPECT_EQ(cards[0], (QList<ConnectionStatItem>{{"Current Connection", "0"}, {"Datagrams Sent", "0"},
                                                    {"Control Messages", "0"}}));
    EXPECT_EQ(cards[1], (QList<ConnectionStatItem>{{"Ping", "0 ms"}, {"Jitter", dash}, {"Packet Loss", "0.0 %"},
                                                    {"Audio Bitrate", "0 bps"}}));
    EXPECT_EQ(cards[2], (QList<ConnectionStatItem>{{"Client FPS", dash}, {"Dropped", dash}, {"Decode", dash},
                                                    {"Render", dash}}));

    in.currentConnectionActive = true;
    in.datagramCount = 1234567;
    in.clientJitterMs = 12.4;
    in.packetLossPercent = 1.26;
    in.audioBitrateBps = 128000;
    // A zero that has been set is a figure and must show as "0", unlike the dash of an unset
    // value.
    in.clientDroppedFrames = 0;
    in.clientDecodeMs = 3.5;
    // 59.5 and 60.4 are rounded separately and both give 60.
    in.clientRenderedFps = 59.5;
    in.clientReceivedFps = 60.4;
    cards = connectionItems(in);
    EXPECT_EQ(cards[0][0].value, "1");
    EXPECT_EQ(cards[0][1].value, "1234567");
    EXPECT_EQ(cards[1][1].value, "12 ms");
    EXPECT_EQ(cards[1][2].value, "1.3 %");
    EXPECT_EQ(cards[1][3].value, formatBitrate(128000));
    EXPECT_EQ(cards[2][0].value, "60/60");
    EXPECT_EQ(cards[2][1].value, "0");
    EXPECT_EQ(cards[2][2].value, "4 ms");

    EXPECT_EQ(clientFpsText(std::nullopt, 30.0), dash + "/30");
    // The half goes away from zero here, so -0.5 gives -1. The summary columns treat halves
    // differently, so the two roundings cannot be swapped.
    EXPECT_EQ(clientFpsText(-0.5, std::nullopt), "-1/" + dash);
    // Each side is judged by itself. NaN has no integer value, and 1e300 is finite but far too
    // large for one, so both become the dash.
    EXPECT_EQ(clientFpsText(std::numeric_limits<double>::quiet_NaN(), 1e300), dash + "/" + dash);
}

TEST(LogListModel, FiltersCopyLineAndBadges) {
    // The list runs from oldest to newest, as the log itself does. Filtering returns it newest
    // first, while the recent list further down keeps this order.
    const QList<LogEntry> logs = {
        entry(LogLevel::info, "Host started"),        entry(LogLevel::warning, "WARN about the PORT"),
        entry(LogLevel::error, "Port busy"),           entry(LogLevel::error, "Disk full"),
        entry(LogLevel::warning, "Client gone"),       entry(LogLevel::success, "Exported to /tmp/port.json"),
    };
    // Case is ignored, and text and level must both match. The filter is not trimmed: a single
    // space matches all six messages because each contains one, and two spaces match none.
    const struct {
        QString filter;
        std::optional<LogLevel> level;
        QStringList expected;
    } cases[] = {
        {"", std::nullopt, {"Exported to /tmp/port.json", "Client gone", "Disk full", "Port busy",
                            "WARN about the PORT", "Host started"}},
        {"port", std::nullopt, {"Exported to /tmp/port.json", "Port busy", "WARN about the PORT"}},
        {"warn", std::nullopt, {"WARN about the PORT"}},  // the message only, not the level name
        {"", LogLevel::error, {"Disk full", "Port busy"}},
        {"pORt", LogLevel::error, {"Port busy"}},
        {" ", std::nullopt, {"Exported to /tmp/port.json", "Client gone", "Disk full", "Port busy",
                             "WARN about the PORT", "Host started"}},
        {"  ", std::nullopt, {}},
        {"x", LogLevel::debug, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(messages(filteredLogs(logs, c.filter, c.level)), c.expected) << c.filter.toStdString();
    }
    // Five entries at most: of the six, the oldest, "Host started", falls out. A shorter list
    // comes back whole.
    EXPECT_EQ(messages(recentLogs(logs)),
              (QStringList{"WARN about the PORT", "Port busy", "Disk full", "Client gone", "Exported to /tmp/port.json"}));
    EXPECT_EQ(messages(recentLogs(logs.mid(0, 3))), (QStringList{"Host started", "WARN about the PORT", "Port busy"}));

    // The entry holds the moment in UTC, yet the copied line must show local time, 14:03:07 again.
    // The log file, in contrast, writes UTC. The 45 milliseconds are padded to 045.
    const QDateTime local(QDate(2025, 3, 7), QTime(14, 3, 7, 45), QTimeZone::systemTimeZone());
    EXPECT_EQ(logCopyLine(entry(LogLevel::warning, "Host stopped", local.toUTC())),
              QStringLiteral("[14:03:07.045] WARN Host stopped"));
    EXPECT_EQ(logCopyLine(entry(LogLevel::success, "two\nlines", local)), QStringLiteral("[14:03:07.045] OK two\nlines"));

    // The average decides: below 50 is GOOD, from 50 to just under 100 is OK, and 100 or more is
    // SLOW. A leading 0 gives no badge, whatever the average says.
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
    LogListFollower follower;
    QList<LogEntry> logs = {entry(LogLevel::info, "a"), entry(LogLevel::info, "b")};
    EXPECT_FALSE(follower.update(logs));  // first look: no scroll
    EXPECT_FALSE(follower.update(logs));  // nothing new
    logs.append(entry(LogLevel::info, "c"));
    EXPECT_TRUE(follower.update(logs));
    // At the cap: the oldest goes, the count stays, the list still follows.
    logs.removeFirst();
    logs.append(entry(LogLevel::info, "d"));
    EXPECT_TRUE(follower.update(logs));
    logs.clear();
    // Emptying the list counts as a change once; a second look at the still empty list does not.
    EXPECT_TRUE(follower.update(logs));
    EXPECT_FALSE(follower.update(logs));
}

TEST(LogListModel, TheTrackerTellsWhatWasAppendedAndDroppedOrThatTheListMustBeRebuilt) {
    // The tracker numbers entries in sequence, and firstSequence is the number of the entry now at
    // the front. An empty result means the old and new lists cannot be joined: the view must be
    // rebuilt and the numbers start at 0 again.
    LogListTracker tracker;
    QList<LogEntry> logs = {entry(LogLevel::info, "a"), entry(LogLevel::info, "b")};
    EXPECT_FALSE(tracker.update(logs));  // first look: build the list
    EXPECT_EQ(tracker.firstSequence(), 0);
    using Change = LogListTracker::Change;
    // The update runs as an argument, before this body, so firstSequence is read after it.
    // ASSERT_TRUE leaves only the lambda on failure, and the test goes on.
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
    // The list is now b, c, d: a left, d came in, and b with number 1 is at the front.
    expect(tracker.update(logs), 1, 1, 1);
    // A batch larger than what the cap dropped.
    logs.remove(0, 2);
    for (const char* m : {"e", "f", "g"}) logs.append(entry(LogLevel::info, m));
    // b and c left and three came in, so d, number 3, leads a list of four.
    expect(tracker.update(logs), 2, 3, 3);
    ASSERT_EQ(logs.first().message, "d");  // sequence 3: a=0, b=1, c=2

    // Cleared and written again: the newest known entry is gone, rebuild.
    logs = {entry(LogLevel::info, "Log cleared")};
    EXPECT_FALSE(tracker.update(logs));
    EXPECT_EQ(tracker.firstSequence(), 0);
    expect(tracker.update(logs), 0, 0, 0);
    // More new entries than the cap keeps: the newest known entry left too.
    const QList<LogEntry> burst = {entry(LogLevel::info, "x"), entry(LogLevel::info, "y")};
    // To the tracker this looks the same as a cleared log, and the answer is the same: rebuild.
    logs = burst;
    EXPECT_FALSE(tracker.update(logs));
    // From an empty log every entry is new.
    logs.clear();
    // Going from filled to empty is a rebuild as well. After it the empty list is a known state,
    // so the next entry is reported as a plain append and not as another rebuild.
    EXPECT_FALSE(tracker.update(logs));
    logs.append(entry(LogLevel::info, "z"));
    expect(tracker.update(logs), 0, 1, 0);
}

TEST(TextCuts, FingerprintsAreCutByCharactersAsSeen) {
    const QString hex24 = QStringLiteral("AB:CD:EF:01:23:45:67:89:");  // 24
    ASSERT_EQ(hex24.size(), 24);
    EXPECT_EQ(shortFingerprint(hex24), hex24);
    // Text of exactly 24 characters stays whole. One more and it is cut back to 24 with the dots
    // added, even though the result, at 27, is longer than the 25 it came from.
    EXPECT_EQ(shortFingerprint(hex24 + "A"), hex24 + "...");
    EXPECT_EQ(shortFingerprint(hex24 + "ABCDEF"), hex24 + "...");
    EXPECT_EQ(shortFingerprint(QString()), QString());
    // 23 plain characters and one family emoji (several code units, one grapheme).
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
    // The family takes 8 code units, three pairs and two joiners, so this string is 31 units long
    // but 24 characters as seen. A cut by units would split the emoji.
    const QString mixed = QString(23, QLatin1Char('x')) + family;
    EXPECT_EQ(shortFingerprint(mixed), mixed);
    // The e and its accent are the 25th character and are dropped together.
    EXPECT_EQ(shortFingerprint(mixed + "e\u0301"), mixed + "...");
    // Cutting after one unit would leave a bare e without its accent.
    EXPECT_EQ(leadingGraphemes(QStringLiteral("e\u0301x"), 1), QStringLiteral("e\u0301"));
}

TEST(SettingsNumberRules, ParsingAndRanges) {
    // The whole text must be one number: an optional single sign, then ASCII digits. Other digits
    // are refused although Unicode classes them as digits too. Both ends of the 64-bit range are
    // accepted, and one past the top is refused instead of wrapping round.
    const struct {
        const char* text;
        std::optional<std::int64_t> number;
    } numbers[] = {
        {"2000", 2000},  {"+2000", 2000}, {"-5", -5},       {"0", 0},
        {"", std::nullopt}, {"+", std::nullopt}, {" 2000", std::nullopt}, {"20 00", std::nullopt},
        {"2,000", std::nullopt}, {"2000.0", std::nullopt}, {"--5", std::nullopt}, {"+-5", std::nullopt},
        {"\u0662\u0660", std::nullopt},  // Arabic-Indic digits
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775808", std::nullopt},
    };
    for (const auto& n : numbers) EXPECT_EQ(parseSettingsInteger(QString::fromUtf8(n.text)), n.number) << n.text;

    // A port outside 1024 to 65535 is refused, not moved to the nearest valid one; on Unix systems
    // the ports below 1024 are traditionally reserved for privileged programs.
    EXPECT_EQ(validPort("1023"), std::nullopt);
    EXPECT_EQ(validPort("1024"), 1024);
    EXPECT_EQ(validPort("65535"), 65535);
    EXPECT_EQ(validPort("65536"), std::nullopt);
    EXPECT_EQ(validPort("+2000"), 2000);
    // The log size, unlike the port, is pulled into its range of 100 to 10000: 50 becomes 100 and
    // 20000 becomes 10000. Only text that is no number gives no value.
    EXPECT_EQ(clampedLogEntries("50"), 100);
    EXPECT_EQ(clampedLogEntries("20000"), 10000);
    EXPECT_EQ(clampedLogEntries("+500"), 500);
    EXPECT_EQ(clampedLogEntries("abc"), std::nullopt);
}
