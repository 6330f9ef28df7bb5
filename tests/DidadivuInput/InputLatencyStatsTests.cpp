/*
 * Feeds made-up input latencies into InputLatencyStats and checks its sliding window, average,
 * 95th percentile and running count. The window drops its oldest values once full, while the count
 * covers everything recorded since the start or the last reset.
 */
#include <gtest/gtest.h>

#include <vector>

#include "DidadivuInput/InputLatencyStats.h"

namespace DidadivuInput {
namespace {

InputLatencySample sample(double ms) { return InputLatencySample{"mouse_move", ms, 1, 2, 3}; }

TEST(InputLatencyStatsTest, WindowSizeIsAtLeastOne) {
    // Sizes 0 and -5 act like 1: after 10, 20 and 30 only 30 is left, yet the count is 3.
    for (std::int64_t size : {0, -5, 1}) {
        SCOPED_TRACE(size);
        InputLatencyStats stats(size);
        for (double ms : {10.0, 20.0, 30.0}) stats.record(sample(ms));
        EXPECT_EQ(stats.windowSize(), 1);
        EXPECT_EQ(stats.window(), std::deque<double>{30});
        EXPECT_EQ(stats.averageMs(), 30);
        EXPECT_EQ(stats.p95Ms(), 30);
        EXPECT_EQ(stats.count(), 3);
    }
}

TEST(InputLatencyStatsTest, WindowKeepsTheNewestValuesWhileTheCountGoesOn) {
    InputLatencyStats stats(240);
    for (int i = 1; i <= 300; ++i) stats.record(sample(i));
    EXPECT_EQ(stats.count(), 300);
    ASSERT_EQ(stats.window().size(), 240u);
    EXPECT_EQ(stats.window().front(), 61);
    EXPECT_EQ(stats.window().back(), 300);
    // Index 227 of the sorted window 61...300.
    EXPECT_EQ(stats.p95Ms(), 61 + 227);
}

TEST(InputLatencyStatsTest, AverageAndPercentile) {
    struct Case {
        std::vector<double> values;
        double average;
        double p95;
    };
    // Twenty values give index 18 of the sorted order, 19. Two values must give the larger one, so
    // rounding 0.95 * 1 down to index 0 would fail here.
    const std::vector<Case> cases{
        {{}, 0, 0},
        {{7.5}, 7.5, 7.5},
        {{20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, 10.5, 19},
        {{1, 100}, 50.5, 100},
    };
    for (const Case& c : cases) {
        InputLatencyStats stats(240);
        for (double v : c.values) stats.record(sample(v));
        EXPECT_DOUBLE_EQ(stats.averageMs(), c.average);
        EXPECT_EQ(stats.p95Ms(), c.p95);
    }
}

TEST(InputLatencyStatsTest, ResetEmptiesTheWindowAndKeepsItsSize) {
    InputLatencyStats stats(20);
    // Thirty records overfill the window of 20, so the reset starts from a state that has already
    // dropped values.
    for (int i = 0; i < 30; ++i) stats.record(sample(5));
    stats.reset();
    EXPECT_EQ(stats.count(), 0);
    EXPECT_EQ(stats.averageMs(), 0);
    EXPECT_EQ(stats.p95Ms(), 0);
    EXPECT_EQ(stats.windowSize(), 20);
    EXPECT_EQ(stats, InputLatencyStats(20));
}

}  // namespace
}  // namespace DidadivuInput
