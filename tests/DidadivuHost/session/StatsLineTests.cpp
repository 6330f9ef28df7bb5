/*
 * Checks the text of the host's statistics line and the monitor that measures the process's CPU
 * and memory use. The first two tests fill a StatsFields, partly through the perSecond,
 * bitsPerSecond and setQuality helpers, and compare the whole rendered JSON, which pins the field
 * order, the decimals and the nulls. The monitor tests feed HostResourceMonitor a table of
 * scripted readings at chosen times, then real readings of the test process. The monitor remembers
 * an earlier reading between calls, so the order of the samples decides the results.
 */
#include <gtest/gtest.h>

#include "DidadivuDiagnostics/HostEvents.h"
#include "DidadivuHost/session/HostResourceMonitor.h"
#include "DidadivuHost/session/StatsLine.h"

namespace {

using namespace DidadivuHost;
using namespace std::chrono_literals;

using DidadivuDiagnostics::HostEvents::StatsFields;

std::string render(const StatsFields& fields) { return DidadivuDiagnostics::HostEvents::stats(fields).render(); }

TEST(StatsLine, GoldenLineWithClientFigures) {
    StatsFields s;
    // The helpers turn totals of a two-second period into rates: 59 frames give 29.50 fps, and
    // 1'000'000 bytes give 1'000'000 * 8 / 2 = 4'000'000 bits per second.
    s.fps = DidadivuHost::Session::perSecond(59);
    s.videoBitrateBps = DidadivuHost::Session::bitsPerSecond(1'000'000);
    s.audioBitrateBps = DidadivuHost::Session::bitsPerSecond(24'000);
    s.datagramsSent = 640;
    s.datagramsOutstanding = 3;
    s.controlMessages = 57;
    s.inputLatencyAvgMs = 12.4;
    s.inputLatencyP95Ms = 20.1;
    s.inputLatencyCount = 31;
    s.rttMs = 8.25;
    s.lossPct = 0;
    s.jitterMs = 2;
    s.clientDroppedFrames = 0;
    s.clientDecodeMs = 4;
    s.clientRenderedFps = 29.8;
    s.clientReceivedFps = 30;
    s.hostCpuPercent = 35.12;
    s.hostMemMB = 142.77;
    DidadivuHost::Session::setQuality(s, DidadivuMedia::VideoEncoderConfig{});
    // clientRenderMs is not set above and renders as null, while droppedFrames, also not set,
    // renders as 0.
    EXPECT_EQ(
        render(s),
        R"({"event":"didadivu_stats","fps":29.50,"videoBitrateBps":4000000,"audioBitrateBps":96000,"datagramsSent":640,"datagramsOutstanding":3,"droppedFrames":0,"controlMessages":57,"inputLatencyAvgMs":12.40,"inputLatencyP95Ms":20.10,"inputLatencyCount":31,"rttMs":8.25,"lossPct":0.00,"jitterMs":2,"clientDroppedFrames":0,"clientDecodeMs":4,"clientRenderMs":null,"clientRenderedFps":29.80,"clientReceivedFps":30.00,"hostCpuPercent":35.12,"hostMemMB":142.77,"quality":{"codec":"h264","width":1280,"height":720,"fps":30,"bitrateBps":4000000}})");
}

TEST(StatsLine, FreshConnectionAndEdgeFigures) {
    StatsFields s;
    // Tiny totals are not lost in the conversion: 3 bytes give 12 bits per second and 1 byte gives
    // 4.
    s.videoBitrateBps = DidadivuHost::Session::bitsPerSecond(3);
    s.audioBitrateBps = DidadivuHost::Session::bitsPerSecond(1);
    DidadivuMedia::VideoEncoderConfig quality;
    quality.codec = DidadivuMedia::VideoCodec::hevc;
    quality.width = 1920;
    quality.height = 1080;
    quality.framesPerSecond = 60;
    quality.targetBitrateBps = 12'000'000;
    DidadivuHost::Session::setQuality(s, quality);
    EXPECT_EQ(
        render(s),
        R"({"event":"didadivu_stats","fps":0.00,"videoBitrateBps":12,"audioBitrateBps":4,"datagramsSent":0,"datagramsOutstanding":0,"droppedFrames":0,"controlMessages":0,"inputLatencyAvgMs":0.00,"inputLatencyP95Ms":0.00,"inputLatencyCount":0,"rttMs":0.00,"lossPct":0.00,"jitterMs":null,"clientDroppedFrames":null,"clientDecodeMs":null,"clientRenderMs":null,"clientRenderedFps":null,"clientReceivedFps":null,"hostCpuPercent":0.00,"hostMemMB":0.00,"quality":{"codec":"hevc","width":1920,"height":1080,"fps":60,"bitrateBps":12000000}})");

    // Four times this count does not fit the type, so the result has to stop at the maximum
    // instead of overflowing.
    EXPECT_EQ(DidadivuHost::Session::bitsPerSecond(std::numeric_limits<std::int64_t>::max()),
              std::numeric_limits<std::int64_t>::max());  // saturates
}

TEST(HostResourceMonitor, CpuPercentBetweenSamples) {
    const Support::Clock::TimePoint t0{std::chrono::hours(10)};
    // One call of the monitor: the time since t0, what the reader returns (nullopt for a failed
    // reading), and the percentage and megabytes expected back.
    struct Step {
        Support::Clock::Duration at;
        std::optional<DidadivuHost::Session::ProcessResourceUsage> usage;
        DidadivuHost::Session::HostResourceMonitor::Sample expected;
    };
    const std::uint64_t mib = 1024 * 1024;
    // The steps share one monitor, so their order matters. CPU time is in microseconds: 1'000'000
    // more within 2 s is 50 %. The second step at 4 s is measured from the one at 2 s, so
    // 2'000'000 over 2 s is 100 %. In the last step 40 s of CPU time is far more than 4 processors
    // can spend, hence 4 * 100.
    const std::vector<Step> steps = {
        {0s, DidadivuHost::Session::ProcessResourceUsage{1'000'000, 100 * mib}, {0, 100}},   // first sample: 0 %
        {2s, DidadivuHost::Session::ProcessResourceUsage{2'000'000, 100 * mib}, {50, 100}},  // 1 s of CPU in 2 s
        {4s, std::nullopt, {0, 0}},                                                          // failed reading
        {4s,
         DidadivuHost::Session::ProcessResourceUsage{4'000'000, 50 * mib},
         {100, 50}},  // base kept from the 2 s sample
        {4s, DidadivuHost::Session::ProcessResourceUsage{5'000'000, 50 * mib}, {0, 50}},  // clock did not move
        {6s, DidadivuHost::Session::ProcessResourceUsage{1'000'000, 50 * mib}, {0, 50}},  // CPU time went back
        {8s,
         DidadivuHost::Session::ProcessResourceUsage{1'000'000 + 40'000'000, 50 * mib},
         {400, 50}},  // clamped to 4 processors
    };
    DidadivuHost::Session::HostResourceMonitor monitor;
    for (const auto& step : steps) {
        // The reader and the processor count are passed in, so the table depends neither on the
        // real process nor on the machine.
        const auto sample = monitor.sample(
            t0 + step.at, [&] { return step.usage; }, 4);
        EXPECT_DOUBLE_EQ(sample.cpuPercent, step.expected.cpuPercent) << "at " << step.at.count();
        EXPECT_DOUBLE_EQ(sample.memoryMB, step.expected.memoryMB) << "at " << step.at.count();
    }
}

TEST(HostResourceMonitor, ReadsThisProcess) {
    const auto usage = DidadivuHost::Session::readOwnProcessResourceUsage();
    ASSERT_TRUE(usage);
    EXPECT_GT(usage->residentBytes, 1024u * 1024u);
    EXPECT_GE(DidadivuHost::Session::activeProcessorCount(), 1u);
    DidadivuHost::Session::HostResourceMonitor monitor;
    const auto now = std::chrono::steady_clock::now();
    // A first sample has nothing to be measured from and reports 0.
    EXPECT_EQ(monitor.sample(now).cpuPercent, 0);
    // volatile keeps the compiler from removing the loop, which must use up measurable CPU time
    // before the second sample.
    volatile double sink = 0;
    for (int i = 0; i < 20'000'000; ++i) sink = sink + i * 0.5;
    const auto second = monitor.sample(std::chrono::steady_clock::now());
    EXPECT_GT(second.cpuPercent, 0);
    // The percentage counts a fully used processor as 100, so it may exceed 100 on a machine with
    // several.
    EXPECT_LE(second.cpuPercent, DidadivuHost::Session::activeProcessorCount() * 100.0);
    EXPECT_GT(second.memoryMB, 1.0);
}

}  // namespace
