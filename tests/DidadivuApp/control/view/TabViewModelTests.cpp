// The pure formatting of the tabs: figures, tiles, connection items, cuts.
#include <gtest/gtest.h>

#include <limits>

#include "DidadivuApp/control/view/ConnectionItems.h"
#include "DidadivuApp/control/view/StatsFormatting.h"
#include "DidadivuApp/control/view/TextCuts.h"

using namespace DidadivuApp;
using DidadivuApp::Diagnostics::HostPerformanceSummary;
using DidadivuApp::Diagnostics::InputLatencyStats;
using DidadivuApp::Diagnostics::LiveVideoQuality;
using DidadivuApp::View::clientFpsText;
using DidadivuApp::View::ConnectionInputs;
using DidadivuApp::View::ConnectionStatItem;
using DidadivuApp::View::formatBitrate;
using DidadivuApp::View::formatDuration;
using DidadivuApp::View::leadingGraphemes;
using DidadivuApp::View::qualityLabel;
using DidadivuApp::View::shortFingerprint;
using DidadivuApp::View::StatsGridInputs;
using DidadivuApp::View::StatTile;
using DidadivuApp::View::SummaryColumn;
using DidadivuApp::View::summaryColumns;

namespace {

// Stands for a value that is missing or cannot be shown, as opposed to a real zero.
const QString dash = QStringLiteral("\u2014");

}  // namespace

TEST(StatsFormatting, BitrateDurationAndQuality) {
    // The unit is chosen before rounding: 999999 is still below a million, so it reads "1000 Kbps"
    // and not "1.0 Mbps". Kbps have no decimals, so 1499 becomes 1; Mbps have one. A negative
    // number stays in bps, and the largest 64-bit value must pass without overflow.
    const std::pair<std::int64_t, const char*> bitrates[] = {
        {0, "0 bps"},          {999, "999 bps"},
        {1000, "1 Kbps"},      {1499, "1 Kbps"},
        {999999, "1000 Kbps"}, {1000000, "1.0 Mbps"},
        {2500000, "2.5 Mbps"}, {12345678, "12.3 Mbps"},
        {-5, "-5 bps"},        {std::numeric_limits<std::int64_t>::max(), "9223372036854.8 Mbps"},
    };
    for (const auto& [b, text] : bitrates) EXPECT_EQ(formatBitrate(b), QString::fromUtf8(text)) << b;

    // Minutes are the largest unit, so an hour reads "60m 0s" and 3661 = 61 * 60 + 1 reads "61m
    // 1s".
    const std::pair<std::int64_t, const char*> durations[] = {{0, "0s"},      {59, "59s"},      {60, "1m 0s"},
                                                              {125, "2m 5s"}, {3600, "60m 0s"}, {3661, "61m 1s"}};
    for (const auto& [t, text] : durations) EXPECT_EQ(formatDuration(t), QString::fromUtf8(text)) << t;

    const LiveVideoQuality live{QStringLiteral("hevc"), 1920, 1080, 60.0, 12000000};
    // 59.9 frames are cut to 59 in this label, while the Stream FPS tile rounds the same figure to
    // 60.
    auto truncated = live;
    truncated.fps = 59.9;
    auto noWidth = live;
    noWidth.width = 0;
    auto badFps = live;
    badFps.fps = std::numeric_limits<double>::infinity();
    // Live figures win over the stored setting, but one unusable value, a width of 0 or an endless
    // frame rate, discards them all. The stored text is then used if it is a known setting; an
    // empty one or "1080p61" gives 720p at 30.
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
    // The first figure is 0, so the tile shows the placeholder although the other two hold
    // numbers.
    idle.inputLatency = {0, 33.0, 40.0};
    idle.videoFramesPerSecond = 59.9;
    QList<StatTile> expected = {
        {"Connection", "Idle", "link"},        {"Stream FPS", "60 fps", "video"},
        {"Video Bitrate", "0 bps", "antenna"}, {"Quality", "720p \u00B7 30 fps", "display"},
        {"Input Latency", dash, "cursor"},     {"Host CPU", dash, "cpu"},
        {"Host Memory", dash, "memory"},
    };
    EXPECT_EQ(statTiles(idle), expected);

    // Copied from the idle inputs, so the 55 percent and 120 MB are the same stored values. They
    // show up now because listening is on.
    StatsGridInputs live = idle;
    live.currentConnectionActive = true;
    live.isListening = true;
    live.inputLatency = {1, 12.34, 12.34};
    live.videoBitrateBps = 999999;
    live.liveQuality = LiveVideoQuality{QStringLiteral("h264"), 1280, 720, 30.0, 4000000};
    const auto tiles = statTiles(live);
    EXPECT_EQ(tiles[0].value, "Active");
    // The tile formats its rate as formatBitrate does, with the same unit just below a million.
    EXPECT_EQ(tiles[2].value, "1000 Kbps");
    EXPECT_EQ(tiles[3].value, "720p30 H264");
    EXPECT_EQ(tiles[4].value, "12.3 ms");
    EXPECT_EQ(tiles[5].value, "55%");
    EXPECT_EQ(tiles[6].value, "120 MB");

    HostPerformanceSummary summary;
    summary.avgCpuPercent = 12.5;
    summary.maxCpuPercent = 40.4;
    summary.avgMemoryMB = 99.5;
    summary.maxMemoryMB = 130;
    summary.avgFps = 30;
    summary.minFps = 24;
    summary.avgBitrateMbps = 4.25;
    summary.totalDroppedFrames = 9;
    // Exact halves go to the even neighbour: 12.5 gives 12, 99.5 gives 100 and 4.25 gives 4.2. A
    // rounding that always goes up would give 13 and 4.3. The second value is the peak for CPU and
    // memory but the minimum for FPS, and it is absent for the last two columns.
    const QList<SummaryColumn> columns = {
        {"Avg CPU", "12%", QStringLiteral("40%")},
        {"Avg Memory", "100 MB", QStringLiteral("130 MB")},
        {"Avg FPS", "30", QStringLiteral("24")},
        {"Avg Bitrate", "4.2 Mbps", std::nullopt},
        {"Dropped", "9", std::nullopt},
    };
    EXPECT_EQ(summaryColumns(summary), columns);
}

TEST(ConnectionItems, FiguresAndPlaceholders) {
    // Nothing is set, which separates figures that start at zero from those that are missing: ping
    // and packet loss read 0, jitter and the client's own figures show the dash.
    ConnectionInputs in;
    auto cards = connectionItems(in);
    ASSERT_EQ(cards.size(), 3);
    EXPECT_EQ(cards[0], (QList<ConnectionStatItem>{
                            {"Current Connection", "0"}, {"Datagrams Sent", "0"}, {"Control Messages", "0"}}));
    EXPECT_EQ(cards[1], (QList<ConnectionStatItem>{
                            {"Ping", "0 ms"}, {"Jitter", dash}, {"Packet Loss", "0.0 %"}, {"Audio Bitrate", "0 bps"}}));
    EXPECT_EQ(cards[2],
              (QList<ConnectionStatItem>{{"Client FPS", dash}, {"Dropped", dash}, {"Decode", dash}, {"Render", dash}}));

    in.currentConnectionActive = true;
    in.datagramCount = 1234567;
    in.clientJitterMs = 12.4;
    in.packetLossPercent = 1.26;
    in.audioBitrateBps = 128000;
    // A reported zero must read "0" and not the dash that stands for no report.
    in.clientDroppedFrames = 0;
    in.clientDecodeMs = 3.5;
    in.clientRenderedFps = 59.5;
    in.clientReceivedFps = 60.4;
    cards = connectionItems(in);
    // The first figure is the active flag shown as a count, so it is 0 or 1.
    EXPECT_EQ(cards[0][0].value, "1");
    EXPECT_EQ(cards[0][1].value, "1234567");
    EXPECT_EQ(cards[1][1].value, "12 ms");
    EXPECT_EQ(cards[1][2].value, "1.3 %");
    EXPECT_EQ(cards[1][3].value, formatBitrate(128000));
    // 59.5 and 60.4 are rounded separately and both become 60.
    EXPECT_EQ(cards[2][0].value, "60/60");
    EXPECT_EQ(cards[2][1].value, "0");
    EXPECT_EQ(cards[2][2].value, "4 ms");

    EXPECT_EQ(clientFpsText(std::nullopt, 30.0), dash + "/30");
    // Here a half goes away from zero, so -0.5 becomes -1; rounding to even would give 0.
    EXPECT_EQ(clientFpsText(-0.5, std::nullopt), "-1/" + dash);
    // A value that is no number, or too large to show as a whole number such as 1e300, counts as
    // missing.
    EXPECT_EQ(clientFpsText(std::numeric_limits<double>::quiet_NaN(), 1e300), dash + "/" + dash);
}

TEST(TextCuts, FingerprintsAreCutByCharactersAsSeen) {
    // Eight groups of two digits and a colon make exactly 24 characters, the longest text that
    // stays uncut. With one more, the first 24 remain and three dots follow.
    const QString hex24 = QStringLiteral("AB:CD:EF:01:23:45:67:89:");  // 24
    ASSERT_EQ(hex24.size(), 24);
    EXPECT_EQ(shortFingerprint(hex24), hex24);
    EXPECT_EQ(shortFingerprint(hex24 + "A"), hex24 + "...");
    EXPECT_EQ(shortFingerprint(hex24 + "ABCDEF"), hex24 + "...");
    EXPECT_EQ(shortFingerprint(QString()), QString());
    // 23 plain characters and one family emoji (several code units, one grapheme).
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
    const QString mixed = QString(23, QLatin1Char('x')) + family;
    EXPECT_EQ(shortFingerprint(mixed), mixed);
    // The e and its accent together are the 25th character, so they go as a whole. Counting code
    // units would have cut the emoji apart instead.
    EXPECT_EQ(shortFingerprint(mixed + "e\u0301"), mixed + "...");
    EXPECT_EQ(leadingGraphemes(QStringLiteral("e\u0301x"), 1), QStringLiteral("e\u0301"));
}
