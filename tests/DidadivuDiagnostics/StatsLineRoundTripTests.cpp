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

// Widens an optional figure to the double the reader returns, so both sides have the same type. An
// empty value stays empty and does not become 0, which would hide a figure that was never sent.
template <typename T>
std::optional<double> asDouble(const std::optional<T>& value) {
    if (!value) return std::nullopt;
    return static_cast<double>(*value);
}

// Renders the fields as a line, reads that line back and compares figure by figure. A new figure
// needs its own comparison here, or its loss on the way would go unnoticed.
void expectRoundTrip(const StatsFields& f) {
    const std::string line = DidadivuDiagnostics::HostEvents::stats(f).render();
    // Adds the rendered line to each failure below, which shows whether the writer or the reader
    // lost the figure.
    SCOPED_TRACE(line);
    const auto r = readStatsLine(line);
    // A failed ASSERT leaves only this function, so the calling test goes on with its next
    // statement.
    ASSERT_TRUE(r.has_value());
    // Comparing optionals also covers absence: a figure left empty by the writer must come back
    // empty, not as 0.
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
    // The quality must be present in each line, because an empty optional never equals a reading.
    // Callers therefore fill the quality fields with setQuality first.
    EXPECT_EQ(r->quality, (VideoQualityReading{f.qualityCodec, f.qualityWidth, f.qualityHeight,
                                               static_cast<double>(f.qualityFps), f.qualityBitrateBps}));
}

// Gives the figures mostly different values, so that two swapped keys would show up as a mismatch.
TEST(StatsLineRoundTrip, EveryFigureOfAServedClient) {
    StatsFields s;
    // Takes the rates from the session's own helpers, so the values have the form the host would
    // send.
    s.fps = DidadivuHost::Session::perSecond(59);
    s.videoBitrateBps = DidadivuHost::Session::bitsPerSecond(1'000'000);
    s.audioBitrateBps = DidadivuHost::Session::bitsPerSecond(24'000);
    s.datagramsSent = 640;
    s.datagramsOutstanding = 3;
    s.droppedFrames = 2;
    s.controlMessages = 57;
    s.inputLatencyAvgMs = 12.25;
    s.inputLatencyP95Ms = 20.5;
    s.inputLatencyCount = 31;
    s.rttMs = 8.25;
    s.lossPct = 0.75;
    s.jitterMs = 2;
    s.clientDroppedFrames = 1;
    s.clientDecodeMs = 4;
    s.clientRenderMs = 3;
    s.clientRenderedFps = 29.75;
    s.clientReceivedFps = 30;
    s.hostCpuPercent = 35.5;
    s.hostMemMB = 142.25;
    // Built as an encoder configuration, not field by field, so the session's conversion to
    // statistics fields, such as the codec's name, is part of the path under test.
    DidadivuMedia::VideoEncoderConfig quality;
    quality.codec = DidadivuMedia::VideoCodec::hevc;
    quality.width = 1920;
    quality.height = 1080;
    quality.framesPerSecond = 60;
    quality.targetBitrateBps = 12'000'000;
    // Has to run before the line is rendered, as it fills the quality fields of s.
    DidadivuHost::Session::setQuality(s, quality);
    expectRoundTrip(s);
}

// Covers the two extremes: fields left at their defaults, and counters at the top of their range.
TEST(StatsLineRoundTrip, AFreshConnectionAndTheLargestFigures) {
    StatsFields fresh;  // no client figures: none come back
    // Even a default configuration is written as a quality object, which the comparison in
    // expectRoundTrip relies on.
    DidadivuHost::Session::setQuality(fresh, DidadivuMedia::VideoEncoderConfig{});
    expectRoundTrip(fresh);

    StatsFields huge;
    // The expected value is the writer's own result, so this checks that the figure is read back
    // unchanged, not which number it is.
    huge.videoBitrateBps =
        DidadivuHost::Session::bitsPerSecond(std::numeric_limits<std::int64_t>::max());  // saturated by the writer
    // 2^63 - 1 has no exact double; a path through one would round it to 2^63, outside the
    // integer's range. These figures come back equal only if they stay integers all the way.
    huge.datagramsSent = std::numeric_limits<std::int64_t>::max();
    huge.controlMessages = std::numeric_limits<std::int64_t>::max();
    huge.clientDroppedFrames = std::numeric_limits<std::int64_t>::max();
    // The other optional figures stay empty here, so large and absent figures are read from the
    // same line.
    DidadivuHost::Session::setQuality(huge, DidadivuMedia::VideoEncoderConfig{});
    expectRoundTrip(huge);
}

}  // namespace
