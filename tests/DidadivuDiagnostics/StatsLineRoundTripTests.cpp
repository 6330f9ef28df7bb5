// The host's statistics line as the host's session writes it, read back by
// the reader the application uses: every figure comes back.
#include <gtest/gtest.h>

#include <string>

#include "DidadivuDiagnostics/HostEvents.h"
#include "DidadivuDiagnostics/StatsLine.h"
#include "DidadivuHost/session/StatsLine.h"

namespace {

using DidadivuDiagnostics::HostEvents::readStatsLine;
using DidadivuDiagnostics::HostEvents::StatsFields;
using DidadivuDiagnostics::HostEvents::StatsReading;
using DidadivuDiagnostics::HostEvents::VideoQualityReading;

template <typename T>
std::optional<double> asDouble(const std::optional<T>& value) {
    if (!value) return std::nullopt;
    return static_cast<double>(*value);
}

void expectRoundTrip(const DidadivuHost::Session::StatsSnapshot& snapshot) {
    const StatsFields f = DidadivuHost::Session::makeStatsFields(snapshot);
    const std::string line = DidadivuDiagnostics::HostEvents::stats(f).render();
    SCOPED_TRACE(line);
    const auto r = readStatsLine(line);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->fps, f.fps);
    EXPECT_EQ(r->videoBitrateBps, f.videoBitrateBps);
    EXPECT_EQ(r->audioBitrateBps, f.audioBitrateBps);
    EXPECT_EQ(r->datagramsSent, f.datagramsSent);
    EXPECT_EQ(r->datagramsOutstanding, f.datagramsOutstanding);
    EXPECT_EQ(r->droppedFrames, f.droppedFrames);
    EXPECT_EQ(r->controlMessages, f.controlMessages);
    EXPECT_EQ(r->inputLatencyAvgMs, f.inputLatencyAvgMs);
    EXPECT_EQ(r->inputLatencyP95Ms, f.inputLatencyP95Ms);
    EXPECT_EQ(r->inputLatencyCount, f.inputLatencyCount);
    EXPECT_EQ(r->rttMs, f.rttMs);
    EXPECT_EQ(r->lossPct, f.lossPct);
    EXPECT_EQ(r->jitterMs, asDouble(f.jitterMs));
    EXPECT_EQ(r->clientDroppedFrames, f.clientDroppedFrames);
    EXPECT_EQ(r->clientDecodeMs, asDouble(f.clientDecodeMs));
    EXPECT_EQ(r->clientRenderMs, asDouble(f.clientRenderMs));
    EXPECT_EQ(r->clientRenderedFps, f.clientRenderedFps);
    EXPECT_EQ(r->clientReceivedFps, f.clientReceivedFps);
    EXPECT_EQ(r->hostCpuPercent, f.hostCpuPercent);
    EXPECT_EQ(r->hostMemMB, f.hostMemMB);
    EXPECT_EQ(r->quality, (VideoQualityReading{f.qualityCodec, f.qualityWidth, f.qualityHeight,
                                               static_cast<double>(f.qualityFps), f.qualityBitrateBps}));
}

TEST(StatsLineRoundTrip, EveryFigureOfAServedClient) {
    DidadivuHost::Session::StatsSnapshot s;
    s.videoFramesInWindow = 59;
    s.videoBytesInWindow = 1'000'000;
    s.audioBytesInWindow = 24'000;
    s.sentDatagramCount = 640;
    s.outstandingDatagramCount = 3;
    s.droppedFrameCount = 2;
    s.controlMessagesHandled = 57;
    s.inputLatencyAverageMs = 12.25;
    s.inputLatencyP95Ms = 20.5;
    s.inputLatencyCount = 31;
    s.smoothedRTTMs = 8.25;
    s.smoothedLossPercent = 0.75;
    s.clientJitterMs = 2;
    s.clientDroppedFrames = 1;
    s.clientDecodeLatencyMs = 4;
    s.clientRenderLatencyMs = 3;
    s.clientRenderedFps = 29.75;
    s.clientReceivedFps = 30;
    s.resources = {35.5, 142.25};
    s.quality.codec = DidadivuMedia::VideoCodec::hevc;
    s.quality.width = 1920;
    s.quality.height = 1080;
    s.quality.framesPerSecond = 60;
    s.quality.targetBitrateBps = 12'000'000;
    expectRoundTrip(s);
}

TEST(StatsLineRoundTrip, AFreshConnectionAndTheLargestFigures) {
    expectRoundTrip(DidadivuHost::Session::StatsSnapshot{});  // no client figures: none come back

    DidadivuHost::Session::StatsSnapshot huge;
    huge.videoBytesInWindow = std::numeric_limits<std::int64_t>::max();  // saturated by the writer
    huge.sentDatagramCount = std::numeric_limits<std::int64_t>::max();
    huge.controlMessagesHandled = std::numeric_limits<std::int64_t>::max();
    huge.clientDroppedFrames = std::numeric_limits<std::int64_t>::max();
    expectRoundTrip(huge);
}

}  // namespace
