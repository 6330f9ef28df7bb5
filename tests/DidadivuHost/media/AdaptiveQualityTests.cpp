/*
 * Checks how client telemetry and quality decisions turn into video encoder changes. Reports are
 * echoed, screened for loss and merged into stored figures; a NetworkQualityMonitor turns round
 * trips and loss into level decisions. AdaptiveQualityApplier carries out a decision through
 * hooks, which the fixture backs with plain members so that each test can read what was sent,
 * retargeted or restarted. The last tests cover validating a setVideoConfig command and the exact
 * text of its log lines.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "DidadivuDiagnostics/EventLinePrinter.h"
#include "DidadivuHost/media/AdaptiveQualityApplier.h"
#include "DidadivuHost/media/ClientTelemetry.h"
#include "DidadivuHost/media/TelemetryReportHandling.h"
#include "DidadivuHost/media/VideoConfigCommand.h"
#include "DidadivuMedia/NetworkQualityMonitor.h"
#include "StreamingTestSupport.h"
#include "fakes/ManualClock.h"

namespace {

namespace Telemetry = DidadivuHost::Media::TelemetryReportHandling;
using DidadivuHost::Media::AdaptiveQualityApplier;
using DidadivuHost::Media::VideoConfigCommand;
using DidadivuMedia::AdaptiveQualityLevel;
using DidadivuMedia::VideoCodec;
using DidadivuMedia::VideoEncoderConfig;
using DidadivuProtocol::ControlMessage;
using DidadivuProtocol::ControlMessageFields;
using DidadivuProtocol::ControlMessageType;
using Outcome = DidadivuHost::Media::AdaptiveQualityApplier::Outcome;

// Sets the type itself, so callers name only the figures they care about and the rest stay absent.
ControlMessage report(ControlMessageFields fields) {
    fields.type = ControlMessageType::telemetryReport;
    return ControlMessage(std::move(fields));
}

// Leaves the codec and the keyframe interval at their defaults, so tests that depend on either set
// it themselves.
VideoEncoderConfig config(std::int32_t width, std::int32_t height, std::int32_t fps, std::int64_t bitrate) {
    VideoEncoderConfig c;
    c.width = width;
    c.height = height;
    c.framesPerSecond = fps;
    c.targetBitrateBps = bitrate;
    return c;
}

// ---- telemetry reports ----

TEST(TelemetryReportHandling, TheEchoCarriesTheSessionAndTimestampAndNothingElse) {
    const Support::Uuid session = Support::Uuid::random();
    const auto echo = Telemetry::echo(
        report({.sessionID = session, .timestampUs = 123, .rttMs = 40, .jitterMs = 3, .packetLossPercent = 1.5}));
    ASSERT_TRUE(echo);
    ControlMessageFields expected;
    expected.type = ControlMessageType::telemetryReport;
    expected.sessionID = session;
    expected.timestampUs = 123;
    EXPECT_EQ(*echo, ControlMessage(expected));

    // Without a timestamp there is nothing to echo, whereas a missing session still gives an echo,
    // just without the session.
    EXPECT_FALSE(Telemetry::echo(report({.sessionID = session, .rttMs = 40})));
    const auto withoutSession = Telemetry::echo(report({.timestampUs = 7}));
    ASSERT_TRUE(withoutSession);
    EXPECT_FALSE(withoutSession->sessionID());
}

TEST(TelemetryReportHandling, LossFigures) {
    // The threshold of 5 percent is inclusive: 5.0 is heavy and 4.9 is not. The two functions
    // treat odd values differently: infinity counts as heavy loss but is withheld from the
    // monitor, while a negative figure is neither heavy nor passed on.
    struct Case {
        std::optional<double> loss;
        bool heavy;
        std::optional<double> forMonitor;
    } cases[] = {
        {5.0, true, 5.0},
        {4.9, false, 4.9},
        {10.0, true, 10.0},
        {0.0, false, 0.0},
        {-1.0, false, std::nullopt},
        {std::nullopt, false, std::nullopt},
        {std::numeric_limits<double>::infinity(), true, std::nullopt},
    };
    for (const auto& c : cases) {
        ControlMessageFields fields;
        fields.packetLossPercent = c.loss;
        const ControlMessage r = report(fields);
        // The -99 only labels a case without a loss figure in the failure message.
        EXPECT_EQ(Telemetry::reportsHeavyLoss(r), c.heavy) << c.loss.value_or(-99);
        EXPECT_EQ(Telemetry::monitorLossPercent(r), c.forMonitor) << c.loss.value_or(-99);
    }
}

// Reports of heavy loss force a keyframe at most once per 3 seconds.
TEST(TelemetryReportHandling, HeavyLossForcesOneKeyframePerThreeSeconds) {
    Fakes::ManualClock clock;
    std::optional<Support::Clock::TimePoint> last;
    std::vector<int> forcedAt;
    // Seconds at which a 10 % report arrives.
    const auto start = clock.now();
    for (int second : {0, 1, 2, 3, 4, 5, 6, 10}) {
        // Moves the clock to an absolute second counted from start, so uneven steps such as 6 to
        // 10 need no separate arithmetic.
        clock.advance(start + std::chrono::seconds(second) - clock.now());
        const ControlMessage r = report({.packetLossPercent = 10.0});
        if (Telemetry::reportsHeavyLoss(r) && Telemetry::lossKeyframeDue(last, clock.now())) {
            // The time is stored only when a keyframe is forced. The reports at 1 and 2 therefore
            // do not prolong the wait, and the one at 3 is due because exactly three seconds have
            // passed since 0.
            last = clock.now();
            forcedAt.push_back(second);
        }
    }
    EXPECT_EQ(forcedAt, (std::vector<int>{0, 3, 6, 10}));
}

TEST(ClientTelemetry, FiguresAreCopiedWhenPresentAndKeptWhenAbsent) {
    DidadivuHost::Media::ClientTelemetry telemetry;
    EXPECT_EQ(telemetry, DidadivuHost::Media::ClientTelemetry{});

    telemetry.merge(report({.droppedIncompleteCount = 4,
                            .jitterMs = 7,
                            .decodeLatencyMs = 12,
                            .renderLatencyMs = 5,
                            .renderedFps = 59.5,
                            .receivedFps = 60.0}));
    // Initialised by position, and the order differs from the report above: jitter comes first,
    // then dropped frames, decode and render latency, and the rendered and received rates.
    DidadivuHost::Media::ClientTelemetry expected{7, 4, 12, 5, 59.5, 60.0};
    EXPECT_EQ(telemetry, expected);

    // The round trip leaves no trace in the stored figures. Only the jitter changes, and the five
    // absent figures keep their earlier values.
    telemetry.merge(report({.rttMs = 30, .jitterMs = 9}));
    expected.jitterMs = 9;
    EXPECT_EQ(telemetry, expected);

    // The report counts in unsigned 64 bits and the stored figure is signed. The largest value is
    // held at the signed maximum instead of wrapping to a negative count.
    telemetry.merge(report({.droppedIncompleteCount = std::numeric_limits<std::uint64_t>::max()}));
    EXPECT_EQ(telemetry.droppedFrames, std::numeric_limits<std::int64_t>::max());

    telemetry.reset();
    EXPECT_EQ(telemetry, DidadivuHost::Media::ClientTelemetry{});
}

// ---- applying a level change ----

// A session in miniature: a requested configuration capped by the level
// (display fitting left out), and a record of what the applier did.
class AdaptiveQualityTest : public ::testing::Test {
protected:
    // The hooks capture this and read the members when they are called. A test may therefore
    // change the requested configuration or the session after making the applier, but the applier
    // must not be used once the fixture is gone.
    DidadivuHost::Media::AdaptiveQualityApplier makeApplier() {
        AdaptiveQualityApplier::Hooks hooks;
        // Worked out from the level at the moment of the call: the same hook gives the old
        // configuration before setQualityLevel and the new one after it.
        hooks.effectiveVideoConfig = [this] { return DidadivuMedia::encoderConfig(level, requested); };
        hooks.setQualityLevel = [this](AdaptiveQualityLevel newLevel) { level = newLevel; };
        hooks.runningSessionID = [this] { return running; };
        hooks.sendVideoConfig = [this](const std::optional<Support::Uuid>& id) {
            // Records the configuration as it stands when sent, so sending before the new level is
            // set would show up as the old figures.
            sentConfigs.push_back({id, DidadivuMedia::encoderConfig(level, requested)});
        };
        // Has three results: it throws when retargetError is set, returns false when no encoder
        // runs, and otherwise records the rate and returns true. The error is tested first, so it
        // wins even if encoderRuns is false.
        hooks.retargetBitrate = [this](std::int64_t bps) {
            if (retargetError) throw std::runtime_error(*retargetError);
            if (!encoderRuns) return false;
            retargets.push_back(bps);
            return true;
        };
        hooks.restartVideoStreaming = [this](const Support::Uuid& id) { restarts.push_back(id); };
        return AdaptiveQualityApplier(hooks, printer);
    }

    struct SentConfig {
        std::optional<Support::Uuid> sessionID;
        VideoEncoderConfig config;
    };

    // The printer below takes a writer from lines and the address of verbose. Both must be
    // declared before it, since members are built in this order and destroyed in reverse.
    StreamingTests::CapturedLines lines;
    DidadivuDiagnostics::CLIVerboseState verbose{true};
    DidadivuDiagnostics::EventLinePrinter printer{lines.writer(), &verbose};
    VideoEncoderConfig requested = config(1920, 1080, 60, 8'000'000);
    AdaptiveQualityLevel level = AdaptiveQualityLevel::high;
    std::optional<Support::Uuid> running = Support::Uuid::random();
    bool encoderRuns = true;
    std::optional<std::string> retargetError;
    std::vector<SentConfig> sentConfigs;
    std::vector<std::int64_t> retargets;
    std::vector<Support::Uuid> restarts;
};

TEST_F(AdaptiveQualityTest, LevelChangesRetargetInPlaceOnlyWhenNothingButTheBitRateChanges) {
    // A case is retargeted when size and frame rate are equal at both levels. At 960x540 and 30
    // fps, going from high to medium only lowers 8,000,000 to 4,000,000, so the encoder keeps
    // running. At 1080p60 the same step also changes the size to 1280x720 and the rate to 30,
    // which takes a restart. The last case lies below the caps of both levels, so nothing changes,
    // yet it still counts as a retarget with the same bit rate.
    struct Case {
        const char* name;
        VideoEncoderConfig requested;
        AdaptiveQualityLevel from, to;
        Outcome outcome;
        VideoEncoderConfig effective;
    } cases[] = {
        {"1080p60 high to medium", config(1920, 1080, 60, 8'000'000), AdaptiveQualityLevel::high,
         AdaptiveQualityLevel::medium, Outcome::restarted, config(1280, 720, 30, 4'000'000)},
        {"720p medium to low", config(1280, 720, 30, 8'000'000), AdaptiveQualityLevel::medium,
         AdaptiveQualityLevel::low, Outcome::restarted, config(960, 540, 30, 2'000'000)},
        {"540p30 high to medium", config(960, 540, 30, 8'000'000), AdaptiveQualityLevel::high,
         AdaptiveQualityLevel::medium, Outcome::retargeted, config(960, 540, 30, 4'000'000)},
        {"540p30 medium to low", config(960, 540, 30, 8'000'000), AdaptiveQualityLevel::medium,
         AdaptiveQualityLevel::low, Outcome::retargeted, config(960, 540, 30, 2'000'000)},
        {"low back to medium", config(640, 360, 24, 1'000'000), AdaptiveQualityLevel::low, AdaptiveQualityLevel::medium,
         Outcome::retargeted, config(640, 360, 24, 1'000'000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        requested = c.requested;
        level = c.from;
        // The fixture is shared by all cases, so the records are emptied for each one. The
        // captured lines are not, which is why the check below takes the last quality line.
        retargets.clear();
        restarts.clear();
        sentConfigs.clear();
        const Outcome outcome = makeApplier().apply({c.to, "sustained congestion"});
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(level, c.to);
        ASSERT_EQ(sentConfigs.size(), 1u);
        EXPECT_EQ(sentConfigs[0].sessionID, running);
        EXPECT_EQ(sentConfigs[0].config, c.effective);
        if (c.outcome == Outcome::retargeted) {
            EXPECT_EQ(retargets, std::vector<std::int64_t>{c.effective.targetBitrateBps});
            EXPECT_TRUE(restarts.empty());
        } else {
            EXPECT_TRUE(retargets.empty());
            EXPECT_EQ(restarts, std::vector<Support::Uuid>{*running});
        }
        const auto quality = lines.named("didadivu_real_msquic_quality_changed");
        ASSERT_FALSE(quality.empty());
        // Compares the whole object, so an extra or missing field fails too. The numbers are
        // written as strings in this event.
        EXPECT_EQ(quality.back(), (nlohmann::json{{"event", "didadivu_real_msquic_quality_changed"},
                                                  {"level", std::string(DidadivuMedia::label(c.to))},
                                                  {"reason", "sustained congestion"},
                                                  {"width", std::to_string(c.effective.width)},
                                                  {"height", std::to_string(c.effective.height)},
                                                  {"fps", std::to_string(c.effective.framesPerSecond)},
                                                  {"bitrate_bps", std::to_string(c.effective.targetBitrateBps)},
                                                  {"codec", "h264"}}));
    }
    const auto retargeted = lines.named("didadivu_real_msquic_bitrate_retargeted");
    // Lines pile up over the loop, and three of the five cases retarget. The first of them is
    // 540p30 going from high to medium, hence 4000000.
    ASSERT_EQ(retargeted.size(), 3u);
    EXPECT_EQ(retargeted[0], (nlohmann::json{{"event", "didadivu_real_msquic_bitrate_retargeted"},
                                             {"session_id", running->string()},
                                             {"bitrate_bps", "4000000"}}));
}

TEST_F(AdaptiveQualityTest, WithoutAVideoSessionOnlyTheLineAndTheConfigurationGoOut) {
    // With no running session the level is still set and the configuration is still sent, but with
    // an empty session id. There is no stream to retarget or restart.
    running.reset();
    EXPECT_EQ(makeApplier().apply({AdaptiveQualityLevel::low, "severe congestion"}), Outcome::noVideoSession);
    EXPECT_EQ(level, AdaptiveQualityLevel::low);
    ASSERT_EQ(sentConfigs.size(), 1u);
    EXPECT_FALSE(sentConfigs[0].sessionID);
    EXPECT_TRUE(retargets.empty());
    EXPECT_TRUE(restarts.empty());
    EXPECT_EQ(lines.named("didadivu_real_msquic_quality_changed").size(), 1u);
}

TEST_F(AdaptiveQualityTest, ABitRateChangeThatCannotBeMadeInPlaceRestarts) {
    // At this size and rate both steps below change only the bit rate, so each would be a retarget
    // if the encoder accepted it.
    requested = config(960, 540, 30, 8'000'000);
    // The encoder refuses: a warning, then the restart.
    retargetError = "encoder gone";
    EXPECT_EQ(makeApplier().apply({AdaptiveQualityLevel::medium, "sustained congestion"}), Outcome::restarted);
    EXPECT_EQ(restarts.size(), 1u);
    const auto failed = lines.named("didadivu_real_msquic_bitrate_retarget_failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0], (nlohmann::json{{"event", "didadivu_real_msquic_bitrate_retarget_failed"},
                                         {"level", "warning"},
                                         {"message", "encoder gone"}}));

    // No encoder runs (yet): a restart, quietly.
    retargetError.reset();
    encoderRuns = false;
    // Starts from medium, because the first apply set the level although its retarget failed. This
    // step asks for 2,000,000, the hook returns false, and the restart follows without a second
    // warning.
    EXPECT_EQ(makeApplier().apply({AdaptiveQualityLevel::low, "sustained congestion"}), Outcome::restarted);
    EXPECT_EQ(restarts.size(), 2u);
    EXPECT_EQ(lines.named("didadivu_real_msquic_bitrate_retarget_failed").size(), 1u);
}

// Reports fed through the monitor on a hand-moved clock: a severe round
// trip drops straight to low, a long healthy stretch climbs back one level
// at a time, and each change reaches the running session.
TEST_F(AdaptiveQualityTest, ReportSequencesDriveTheLevel) {
    Fakes::ManualClock clock;
    DidadivuMedia::NetworkQualityMonitor monitor;
    const DidadivuHost::Media::AdaptiveQualityApplier applier = makeApplier();
    std::vector<std::pair<int, AdaptiveQualityLevel>> changes;
    // Takes the same path as a real report: the loss is screened before the monitor sees it, and
    // the applier runs only when the monitor returns a decision. The second is stored with the
    // level so the spacing can be checked afterwards.
    const auto feed = [&](int second, std::uint32_t rtt, double loss) {
        const ControlMessage r = report({.timestampUs = 1, .rttMs = rtt, .packetLossPercent = loss});
        if (auto decision = monitor.record(r.rttMs(), Telemetry::monitorLossPercent(r), clock.now())) {
            applier.apply(*decision);
            changes.emplace_back(second, decision->level);
        }
    };
    int second = 0;
    // Each report is fed before the clock moves on, so the first arrives at second 0 and alone
    // causes the drop to low. The healthy reports begin at second 3.
    for (; second < 3; ++second, clock.advance(std::chrono::seconds(1))) feed(second, 400, 0);
    for (; second < 40; ++second, clock.advance(std::chrono::seconds(1))) feed(second, 30, 0);

    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[0], std::make_pair(0, AdaptiveQualityLevel::low));
    EXPECT_EQ(changes[1].second, AdaptiveQualityLevel::medium);
    EXPECT_EQ(changes[2].second, AdaptiveQualityLevel::high);
    // The healthy stretch starts at second 3, so a climb no earlier than 15 means at least 12
    // seconds of good reports. The next climb needs another 12 of its own; 40 seconds leave room
    // for both.
    EXPECT_GE(changes[1].first, 15);
    EXPECT_GE(changes[2].first - changes[1].first, 12);
    EXPECT_EQ(level, AdaptiveQualityLevel::high);
    EXPECT_EQ(restarts.size(), 3u);  // 1080p60 changes size at every level
    // At high the level caps nothing, so the last configuration sent is the requested one again.
    EXPECT_EQ(sentConfigs.back().config, requested);
    const auto quality = lines.named("didadivu_real_msquic_quality_changed");
    ASSERT_EQ(quality.size(), 3u);
    EXPECT_EQ(quality[0]["reason"], "severe congestion");
    EXPECT_EQ(quality[2]["reason"], "network recovered");
}

// ---- the setVideoConfig command ----

TEST(VideoConfigCommand, BoundsAndCodecs) {
    // Pairs the outermost accepted values with the first refused ones: width 2 to 7680, height 2
    // to 4320, frame rate 1 to 120, and a bit rate of at least 1. The rate of 5,000,000,000 does
    // not fit in 32 bits and must come through whole. Codec names must match exactly, so upper
    // case, a trailing space and an empty name are refused.
    struct Case {
        std::string codec;
        std::int64_t width, height, fps, bitrate;
        bool accepted;
    } cases[] = {
        {"h264", 7680, 4320, 120, 1, true},          {"hevc", 2, 2, 1, 5'000'000'000, true},
        {"h264", 1920, 1080, 60, 8'000'000, true},   {"h264", 7681, 4320, 60, 8'000'000, false},
        {"h264", 1920, 4321, 60, 8'000'000, false},  {"h264", 1, 1080, 60, 8'000'000, false},
        {"h264", 1920, 1, 60, 8'000'000, false},     {"h264", 1920, 1080, 0, 8'000'000, false},
        {"h264", 1920, 1080, 121, 8'000'000, false}, {"h264", 1920, 1080, 60, 0, false},
        {"h264", -1920, 1080, 60, 8'000'000, false}, {"H264", 1920, 1080, 60, 8'000'000, false},
        {"hevc ", 1920, 1080, 60, 8'000'000, false}, {"", 1920, 1080, 60, 8'000'000, false},
        {"av1", 1920, 1080, 60, 8'000'000, false},
    };
    for (const auto& c : cases) {
        const auto command =
            DidadivuHost::Media::VideoConfigCommand::validated(c.codec, c.width, c.height, c.fps, c.bitrate);
        EXPECT_EQ(command.has_value(), c.accepted)
            << c.codec << " " << c.width << "x" << c.height << "@" << c.fps << " " << c.bitrate;
        // A refused command has no fields to compare.
        if (!command) continue;
        EXPECT_EQ(command->codec, c.codec == "hevc" ? VideoCodec::hevc : VideoCodec::h264);
        EXPECT_EQ(command->width, c.width);
        EXPECT_EQ(command->height, c.height);
        EXPECT_EQ(command->framesPerSecond, c.fps);
        EXPECT_EQ(command->bitrateBps, c.bitrate);
    }
}

TEST(VideoConfigCommand, AppliedConfigurationKeepsTheKeyframeIntervalAndLinesAreExact) {
    const auto command = DidadivuHost::Media::VideoConfigCommand::validated("hevc", 2560, 1440, 90, 12'000'000);
    ASSERT_TRUE(command);
    VideoEncoderConfig base = config(1280, 720, 30, 4'000'000);
    // An unusual interval, so that a default value could not be mistaken for one carried over from
    // the base. Every other field set here is replaced by the command.
    base.keyframeIntervalSeconds = 7;
    VideoEncoderConfig expected = config(2560, 1440, 90, 12'000'000);
    expected.keyframeIntervalSeconds = 7;
    expected.codec = VideoCodec::hevc;
    EXPECT_EQ(command->appliedTo(base), expected);

    // Compared as text, so the order of the fields counts as well. Here the numbers are bare,
    // unlike the quoted ones in the quality event.
    EXPECT_EQ(
        command->changedLine().render(),
        R"({"event":"didadivu_video_config_changed","codec":"hevc","width":2560,"height":1440,"fps":90,"bitrateBps":12000000})");
    // Needs no command object, since a refused request never yields one, and the text does not say
    // which field was wrong.
    EXPECT_EQ(
        DidadivuHost::Media::VideoConfigCommand::refusedLine().render(),
        R"({"event":"didadivu_video_config_change_failed","level":"warning","message":"invalid setVideoConfig fields"})");
}

}  // namespace
