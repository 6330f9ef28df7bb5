/*
 * Drives NetworkQualityMonitor with timed reports of round-trip time and loss and checks at which
 * report it changes the quality level. Most timing rules sit in the scenarios table, which one
 * parameterized test replays against a manual clock, so no real time passes. Separate tests check
 * the smoothing, odd input, reset and the level functions. The monitor's state is public, which
 * lets a scenario start in the middle of a session.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "DidadivuMedia/AdaptiveQualityLevel.h"
#include "DidadivuMedia/NetworkQualityMonitor.h"
#include "fakes/ManualClock.h"

using namespace DidadivuMedia;
using namespace std::chrono_literals;

namespace {

using Level = AdaptiveQualityLevel;

// An unset value means that the report did not measure it, which is different from a measured
// zero.
struct Report {
    std::optional<std::uint32_t> rtt;
    std::optional<double> loss;
};

// `count` equal reports one `every` apart; `expect` lists the 1-based report
// numbers that change the level, with the expected decision.
struct Run {
    Report report;
    int count;
    std::chrono::milliseconds every;
    std::vector<std::pair<int, NetworkQualityDecision>> expect;
};

struct Scenario {
    const char* name;
    // Level at start; a non-high level is reached by an earlier change
    // `sinceChange` before the first report, with the smoothed values given.
    Level startLevel;
    std::optional<double> startRtt;
    std::optional<double> startLoss;
    std::chrono::seconds sinceChange;
    std::vector<Run> runs;
};

// Decisions are compared with their reason text, so a change to the right level for the wrong
// reason still fails.
const NetworkQualityDecision severeLow{Level::low, "severe congestion"};
const NetworkQualityDecision sustainedMedium{Level::medium, "sustained congestion"};
const NetworkQualityDecision sustainedLow{Level::low, "sustained congestion"};
const NetworkQualityDecision recoveredMedium{Level::medium, "network recovered"};
const NetworkQualityDecision recoveredHigh{Level::high, "network recovered"};

// Smoothing is 0.3 * new + 0.7 * old. In the "neither" row the RTT goes from 250 to 190, and the
// next 250 gives 208, which is congested again and counts as one of five. In the healthy-count
// row, loss falls from 15 through 10.5, 7.35, 5.15 and 3.60 to 2.52, and the following report, at
// 1.76, is the first of twelve healthy ones. Rows with a recent change show that enough reports
// alone do not suffice: the hold-off must also be over.
const Scenario scenarios[] = {
    {"first severe report goes straight to low", Level::high, {}, {}, 0s, {{{400, {}}, 1, 1s, {{1, severeLow}}}}},
    {"severe loss alone", Level::high, {}, {}, 0s, {{{{}, 12.0}, 1, 1s, {{1, severeLow}}}}},
    {"sustained congestion steps down once per five seconds",
     Level::high,
     {},
     {},
     0s,
     {{{250, 1.0}, 12, 1s, {{5, sustainedMedium}, {10, sustainedLow}}}}},
    {"congestion at low changes nothing", Level::low, 400, 20, 100s, {{{400, 20.0}, 10, 1s, {}}}},
    {"loss of five percent counts as congestion",
     Level::high,
     {},
     {},
     0s,
     {{{{}, 5.0}, 5, 1s, {{5, sustainedMedium}}}}},
    {"a severe report is held back by a change less than five seconds ago",
     Level::high,
     {},
     {},
     0s,
     {{{250, {}}, 5, 1s, {{5, sustainedMedium}}}, {{1000, {}}, 6, 1s, {{5, severeLow}}}}},
    {"recovery after twelve healthy reports when the last change is old",
     Level::low,
     50,
     0,
     100s,
     {{{50, 0.0}, 13, 1s, {{12, recoveredMedium}}}}},
    {"recovery waits for fifteen seconds since the last change",
     Level::low,
     50,
     0,
     0s,
     {{{50, 0.0}, 16, 1s, {{15, recoveredMedium}}}}},
    {"recovery from medium to high", Level::medium, 20, {}, 60s, {{{20, {}}, 12, 500ms, {{12, recoveredHigh}}}}},
    {"a neither report restarts the congested count",
     Level::high,
     {},
     {},
     0s,
     // 250 then 50 smooths to 190: neither congested nor healthy.
     {{{250, {}}, 4, 1s, {}}, {{50, {}}, 1, 1s, {}}, {{250, {}}, 5, 1s, {{5, sustainedMedium}}}}},
    {"a congested report restarts the healthy count",
     Level::low,
     50,
     0,
     100s,
     // loss 50 smooths to 15 (severe, but already low), then takes five
     // reports to fall back to healthy.
     {{{50, 0.0}, 11, 1s, {}},
      {{50, 50.0}, 1, 1s, {}},
      {{50, 0.0}, 5, 1s, {}},
      {{50, 0.0}, 12, 1s, {{12, recoveredMedium}}}}},
    {"an empty report is classified on the old values",
     Level::high,
     {},
     {},
     0s,
     {{{250, {}}, 4, 1s, {}}, {{{}, {}}, 1, 1s, {{1, sustainedMedium}}}}},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Scenario. It makes a failure show the name of the row instead of raw bytes.
void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

class MediaNetworkQualityScenarios : public ::testing::TestWithParam<Scenario> {};

}  // namespace

TEST_P(MediaNetworkQualityScenarios, DecisionsComeExactlyWhenExpected) {
    const Scenario& s = GetParam();
    Fakes::ManualClock clock;
    NetworkQualityMonitor monitor;
    monitor.level = s.startLevel;
    monitor.smoothedRTTMs = s.startRtt;
    monitor.smoothedLossPercent = s.startLoss;
    // A row that starts at high with no wait leaves the change time unset, so no hold-off applies
    // and its first report may act at once. For the others the change is stamped first and the
    // clock moved afterwards, which makes it sinceChange old.
    if (s.startLevel != Level::high || s.sinceChange > 0s) {
        monitor.lastChangeAt = clock.now();
        clock.advance(s.sinceChange);
    }
    int runIndex = 0;
    for (const auto& run : s.runs) {
        for (int n = 1; n <= run.count; ++n) {
            // The clock moves before the report, so report n of the first run comes n steps after
            // the start. With one-second steps and a change at time zero, report 15 falls exactly
            // on the fifteen-second limit.
            clock.advance(run.every);
            const auto decision = monitor.record(run.report.rtt, run.report.loss, clock.now());
            std::optional<NetworkQualityDecision> expected;
            // A report that is not listed keeps an empty expectation, so a decision that comes too
            // early or too often fails as well.
            for (const auto& [at, d] : run.expect) {
                if (at == n) expected = d;
            }
            // Stop at the first mismatch: each later result depends on the state left by this
            // report.
            ASSERT_EQ(decision, expected) << "run " << runIndex << ", report " << n;
            if (decision) {
                EXPECT_EQ(monitor.level, decision->level);
                // A change clears both counts, so the next step needs a full new series of
                // reports.
                EXPECT_EQ(monitor.congestedSamples, 0);
                EXPECT_EQ(monitor.healthySamples, 0);
                EXPECT_EQ(monitor.lastChangeAt, clock.now());
            }
        }
        ++runIndex;
    }
}

// Test names may hold just letters, digits and underscores, so the spaces are removed. Row names
// must still differ after that.
INSTANTIATE_TEST_SUITE_P(Table, MediaNetworkQualityScenarios, ::testing::ValuesIn(scenarios), [](const auto& info) {
    std::string name;
    for (char c : std::string(info.param.name)) {
        if (std::isalnum(static_cast<unsigned char>(c))) name += c;
    }
    return name;
});

TEST(MediaNetworkQuality, SmoothingAndClassificationOfEachReport) {
    Fakes::ManualClock clock;
    NetworkQualityMonitor monitor;
    // The first value is taken as it is, since there is no average yet to blend it with.
    monitor.record(100, std::nullopt, clock.now());
    EXPECT_EQ(monitor.smoothedRTTMs, 100.0);
    EXPECT_FALSE(monitor.smoothedLossPercent);

    monitor.record(400, std::nullopt, clock.now());  // 0.3 * 400 + 0.7 * 100 = 190: neither
    EXPECT_DOUBLE_EQ(*monitor.smoothedRTTMs, 190.0);
    EXPECT_EQ(monitor.congestedSamples, 0);
    EXPECT_EQ(monitor.healthySamples, 0);

    // The average is 0.3 * 400 + 0.7 * 190 = 253. The previous one, 190, lay between the healthy
    // and congested ranges and cleared both counts.
    monitor.record(400, std::nullopt, clock.now());  // 253: congested
    EXPECT_DOUBLE_EQ(*monitor.smoothedRTTMs, 253.0);
    EXPECT_EQ(monitor.congestedSamples, 1);

    monitor.record(std::nullopt, 4.0, clock.now());  // loss joins; RTT kept
    EXPECT_DOUBLE_EQ(*monitor.smoothedRTTMs, 253.0);
    EXPECT_EQ(monitor.smoothedLossPercent, 4.0);
    // The report counts as congested because of the RTT kept from before; a loss of 4 is below the
    // five percent that counts.
    EXPECT_EQ(monitor.congestedSamples, 2);
}

TEST(MediaNetworkQuality, EmptyReportOnFreshMonitorChangesNothing) {
    Fakes::ManualClock clock;
    NetworkQualityMonitor monitor;
    // With no averages to judge by, the report is not counted as healthy or congested either.
    EXPECT_FALSE(monitor.record(std::nullopt, std::nullopt, clock.now()));
    EXPECT_EQ(monitor, NetworkQualityMonitor{});
}

TEST(MediaNetworkQuality, NonFiniteLossDoesNotPoisonTheAverage) {
    Fakes::ManualClock clock;
    NetworkQualityMonitor monitor;
    monitor.record(std::nullopt, 1.0, clock.now());
    monitor.record(std::nullopt, std::numeric_limits<double>::quiet_NaN(), clock.now());
    monitor.record(std::nullopt, std::numeric_limits<double>::infinity(), clock.now());
    ASSERT_TRUE(monitor.smoothedLossPercent);
    EXPECT_DOUBLE_EQ(*monitor.smoothedLossPercent, 1.0);
    // The NaN and infinite values are left out of the average, but their reports still count,
    // judged on the loss of 1.0 kept from the first.
    EXPECT_EQ(monitor.healthySamples, 3);
}

TEST(MediaNetworkQuality, ResetReturnsToInitialState) {
    Fakes::ManualClock clock;
    NetworkQualityMonitor monitor;
    // The clock stands still throughout this test, so without the reset the second severe report
    // would fall within the hold-off of this change.
    ASSERT_TRUE(monitor.record(500, 30.0, clock.now()));
    monitor.reset();
    EXPECT_EQ(monitor, NetworkQualityMonitor{});
    // The hold-off is gone with the change time: a new severe report acts at once.
    EXPECT_EQ(monitor.record(500, std::nullopt, clock.now()), severeLow);
}

TEST(MediaQualityLevel, LevelsStepAndCap) {
    EXPECT_EQ(adaptiveQualityLevelFromRawValue(0), Level::high);
    EXPECT_EQ(adaptiveQualityLevelFromRawValue(2), Level::low);
    // The valid raw values are 0 to 2; a number on either side gives no level.
    EXPECT_FALSE(adaptiveQualityLevelFromRawValue(3));
    EXPECT_FALSE(adaptiveQualityLevelFromRawValue(-1));
    EXPECT_EQ(label(Level::high), "high");
    EXPECT_EQ(label(Level::medium), "medium");
    EXPECT_EQ(label(Level::low), "low");

    struct Step {
        Level from;
        bool severe;
        Level down;
        Level up;
    };
    // A severe drop goes from high straight to low, while recovery climbs one level at a time. Low
    // stays low on the way down and high stays high on the way up.
    for (const auto& s :
         {Step{Level::high, false, Level::medium, Level::high}, Step{Level::high, true, Level::low, Level::high},
          Step{Level::medium, false, Level::low, Level::high}, Step{Level::low, false, Level::low, Level::medium}}) {
        EXPECT_EQ(degraded(s.from, s.severe), s.down);
        EXPECT_EQ(recovered(s.from), s.up);
    }

    // A level sets an upper limit for size, frame rate and bit rate. The 3 and the codec pass
    // through unchanged.
    const VideoEncoderConfig big{1920, 1080, 60, 12000000, 3, VideoCodec::hevc};
    EXPECT_EQ(encoderConfig(Level::low, big), (VideoEncoderConfig{960, 540, 30, 2000000, 3, VideoCodec::hevc}));
    EXPECT_EQ(encoderConfig(Level::medium, big), (VideoEncoderConfig{1280, 720, 30, 4000000, 3, VideoCodec::hevc}));
    EXPECT_EQ(encoderConfig(Level::high, big), big);
    // Each value here is already under the limits of both lower levels, so a lower level must not
    // raise it: 640x480 at 15 fps stays as it is.
    const VideoEncoderConfig small{640, 480, 15, 1000000, 2, VideoCodec::h264};
    EXPECT_EQ(encoderConfig(Level::medium, small), small);
    EXPECT_EQ(encoderConfig(Level::low, small), (VideoEncoderConfig{640, 480, 15, 1000000, 2, VideoCodec::h264}));
}
