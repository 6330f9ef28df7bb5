/*
 * Pins down how a statistics line in JSON becomes a StatsReading of optional figures. A line that
 * is not a single JSON object gives no reading at all, while an absent or unusable figure only
 * leaves its own field empty. Decimal and integer figures follow different conversion rules, so
 * one table sends the same JSON value to a field of each sort. The nested quality object is
 * checked both inside a full line and on its own through readVideoQualityLine.
 */
#include <gtest/gtest.h>

#include <string>

#include "DidadivuDiagnostics/StatsLine.h"

namespace {

using namespace DidadivuDiagnostics::HostEvents;

TEST(StatsLineReader, ReadsEveryFigureAsItIsWritten) {
    // The adjacent raw strings join into one line. Numbers and quoted numbers are mixed on
    // purpose: "17" and "29.5" are strings, yet they fill an integer and a decimal figure.
    const auto r = readStatsLine(
        R"({"event":"didadivu_stats","fps":29.97,"videoBitrateBps":2.9,"audioBitrateBps":-2.9,"datagramsSent":"17",)"
        R"("datagramsOutstanding":3,"droppedFrames":4,"controlMessages":5,"inputLatencyAvgMs":12.34,)"
        R"("inputLatencyP95Ms":20,"inputLatencyCount":3,"rttMs":"29.5","lossPct":0.5,"jitterMs":1,)"
        R"("clientDroppedFrames":2,"clientDecodeMs":3,"clientRenderMs":null,"clientRenderedFps":59.5,)"
        R"("clientReceivedFps":60,"hostCpuPercent":12.5,"hostMemMB":256.25,)"
        R"("quality":{"codec":"hevc","width":1920,"height":1080,"fps":60,"bitrateBps":12000000}})");
    ASSERT_TRUE(r.has_value());
    // Exact comparison of doubles works because the text and the C++ literal both convert to the
    // nearest double.
    EXPECT_EQ(r->fps, 29.97);
    EXPECT_EQ(r->videoBitrateBps, 2);   // cut toward zero
    EXPECT_EQ(r->audioBitrateBps, -2);  // cut toward zero
    EXPECT_EQ(r->datagramsSent, 17);
    EXPECT_EQ(r->datagramsOutstanding, 3);
    EXPECT_EQ(r->droppedFrames, 4);
    EXPECT_EQ(r->controlMessages, 5);
    EXPECT_EQ(r->inputLatencyAvgMs, 12.34);
    EXPECT_EQ(r->inputLatencyP95Ms, 20.0);
    EXPECT_EQ(r->inputLatencyCount, 3);
    EXPECT_EQ(r->rttMs, 29.5);
    EXPECT_EQ(r->lossPct, 0.5);
    EXPECT_EQ(r->jitterMs, 1.0);
    EXPECT_EQ(r->clientDroppedFrames, 2);
    EXPECT_EQ(r->clientDecodeMs, 3.0);
    // A JSON null reads the same as a missing key.
    EXPECT_EQ(r->clientRenderMs, std::nullopt);
    EXPECT_EQ(r->clientRenderedFps, 59.5);
    EXPECT_EQ(r->clientReceivedFps, 60.0);
    EXPECT_EQ(r->hostCpuPercent, 12.5);
    EXPECT_EQ(r->hostMemMB, 256.25);
    EXPECT_EQ(r->quality, (VideoQualityReading{"hevc", 1920, 1080, 60.0, 12000000}));
}

// Feeds one value to rttMs, a decimal figure, and to datagramsSent, an integer one, and compares
// both results.
TEST(StatsLineReader, ValueRulesForDecimalAndIntegerFigures) {
    struct Case {
        // Raw JSON text, so a string value carries its own quotes.
        std::string json;  // the value of "rttMs" and of "datagramsSent"
        std::optional<double> decimal;
        std::optional<std::int64_t> integer;
    };
    // The source type matters for integers: the number -2.9 is cut to -2, but the string "29.5"
    // gives no integer, since a string must be a whole number with at most a sign. Strings are
    // read in full or not at all, so "29.5x" and " 4" fail. 2^63 is one too large for the integer
    // field but is still a valid decimal, whereas "1e999" overflows a double and gives neither.
    const Case cases[] = {
        {"7", 7.0, 7},
        {"-2.9", -2.9, -2},
        {"1e2", 100.0, 100},
        {"true", 1.0, 1},
        {"false", 0.0, 0},
        {"null", std::nullopt, std::nullopt},
        {"[1]", std::nullopt, std::nullopt},
        {"{}", std::nullopt, std::nullopt},
        {R"("29.5")", 29.5, std::nullopt},
        {R"("+4")", 4.0, 4},
        {R"("-4")", -4.0, -4},
        {R"(".5")", 0.5, std::nullopt},
        {R"("5.")", 5.0, std::nullopt},
        {R"("1e3")", 1000.0, std::nullopt},
        {R"("29.5x")", std::nullopt, std::nullopt},
        {R"(" 4")", std::nullopt, std::nullopt},
        {R"("")", std::nullopt, std::nullopt},
        {R"("1e999")", std::nullopt, std::nullopt},
        {R"("9223372036854775807")", 9223372036854775807.0, 9223372036854775807},
        {R"("9223372036854775808")", 9223372036854775808.0, std::nullopt},
        {"9223372036854775807", 9223372036854775807.0, 9223372036854775807},
        {"18446744073709551615", 18446744073709551615.0, std::nullopt},
        {"-9223372036854775808", -9223372036854775808.0, std::numeric_limits<std::int64_t>::min()},
        {"1e300", 1e300, std::nullopt},
    };
    for (const auto& c : cases) {
        // Names the value in each failure, since the checks below look alike for every row.
        SCOPED_TRACE(c.json);
        const auto r = readStatsLine(R"({"rttMs":)" + c.json + R"(,"datagramsSent":)" + c.json + "}");
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->rttMs, c.decimal);
        EXPECT_EQ(r->datagramsSent, c.integer);
    }
}

TEST(StatsLineReader, AbsentFiguresAndOtherLines) {
    const auto bare = readStatsLine(R"({"event":"didadivu_stats"})");
    ASSERT_TRUE(bare.has_value());
    // The event name has no effect on the reading: with no figures present, it equals a default
    // one.
    EXPECT_EQ(*bare, StatsReading{});
    // "quality" counts only as an object; its codec is read as text.
    EXPECT_EQ(readStatsLine(R"({"quality":[1]})")->quality, std::nullopt);
    // A number in codec becomes its text, "7", and the quoted "30" still gives an fps of 30.0. The
    // keys left out stay empty without making the object unusable.
    EXPECT_EQ(readStatsLine(R"({"quality":{"codec":7,"fps":"30"}})")->quality,
              (VideoQualityReading{"7", std::nullopt, std::nullopt, 30.0, std::nullopt}));
    // A boolean true becomes the text "1", not "true".
    EXPECT_EQ(readStatsLine(R"({"quality":{"codec":true}})")->quality->codec, "1");
    // Two objects on one line are refused as a whole; the first is not used on its own.
    for (const char* line : {"", "plain text", "[1]", R"({"fps":1}{"fps":2})", "7"}) {
        EXPECT_EQ(readStatsLine(line), std::nullopt) << line;
    }
    // The integer rules hold here too: "1280" is accepted as a string, 720.5 is cut to 720, and
    // 4e6 becomes 4000000.
    EXPECT_EQ(readVideoQualityLine(R"({"codec":"h264","width":"1280","height":720.5,"fps":30,"bitrateBps":4e6})"),
              (VideoQualityReading{"h264", 1280, 720, 30.0, 4000000}));
    EXPECT_EQ(readVideoQualityLine("[]"), std::nullopt);
}

}  // namespace
