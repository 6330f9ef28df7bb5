/*
 * Formats bitrates, durations, video quality and performance figures as short texts, and assembles
 * them into the statistics tiles and the last-session columns. The tile and column functions are
 * plain tables over the formatters. Figures that are unavailable show missingFigure, while a
 * column without a peak carries an empty optional instead.
 */
#include "DidadivuApp/control/view/StatsFormatting.h"

#include "DidadivuMedia/VideoQualityMode.h"
#include "Support/FixedFormat.h"
#include "Support/NumericCast.h"

namespace DidadivuApp::View {

using Diagnostics::HostPerformanceSummary;
using Diagnostics::LiveVideoQuality;

namespace {

QString fixed(double value, int precision) { return QString::fromStdString(Support::formatFixed(value, precision)); }

// Compares the stored text with the raw value of each listed mode. The match is exact, so a
// difference in case also ends in the p720p30 fallback.
QString storedModeName(const QString& stored) {
    using DidadivuMedia::VideoQualityMode;
    for (const auto mode : {VideoQualityMode::p720p30, VideoQualityMode::p1080p30, VideoQualityMode::p1080p60}) {
        const auto raw = DidadivuMedia::rawValue(mode);
        if (stored == QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size()))) {
            const auto name = DidadivuMedia::displayName(mode);
            return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
        }
    }
    const auto name = DidadivuMedia::displayName(VideoQualityMode::p720p30);
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

}  // namespace

QString formatBitrate(std::int64_t b) {
    // The unit is chosen before rounding: 1500000 gives "1.5 Mbps", but 999999 is still below the
    // limit and rounds to "1000 Kbps".
    if (b >= 1'000'000) return fixed(static_cast<double>(b) / 1'000'000.0, 1) + QStringLiteral(" Mbps");
    if (b >= 1'000) return fixed(static_cast<double>(b) / 1'000.0, 0) + QStringLiteral(" Kbps");
    return QString::number(b) + QStringLiteral(" bps");
}

// 125 gives 125 / 60 = 2 and 125 % 60 = 5, so "2m 5s"; 3661 stays in minutes as "61m 1s".
QString formatDuration(std::int64_t t) {
    const std::int64_t s = t % 60;
    if (t < 60) return QString::number(s) + QStringLiteral("s");
    return QString::number(t / 60) + QStringLiteral("m ") + QString::number(s) + QStringLiteral("s");
}

QString qualityLabel(const std::optional<LiveVideoQuality>& live, const QString& storedVideoMode) {
    if (live && live->width >= 1) {
        // A rate that is not finite or does not fit falls back to the stored mode.
        if (const auto fps = Support::checkedIntegral<std::int64_t>(live->fps)) {
            return QString::number(live->height) + QStringLiteral("p") + QString::number(*fps) + QStringLiteral(" ") +
                   live->codec.toUpper();
        }
    }
    return storedModeName(storedVideoMode);
}

QList<StatTile> statTiles(const StatsGridInputs& in) {
    // An average needs at least one sample; with a count of 0 the placeholder is shown instead of
    // a misleading 0.
    const QString latency =
        in.inputLatency.count >= 1 ? fixed(in.inputLatency.averageMs, 1) + QStringLiteral(" ms") : missingFigure;
    // CPU and memory depend on the listening flag, so values still held in the inputs are not
    // shown while the host is stopped.
    return {
        {QStringLiteral("Connection"), in.currentConnectionActive ? QStringLiteral("Active") : QStringLiteral("Idle"),
         QStringLiteral("link")},
        {QStringLiteral("Stream FPS"), fixed(in.videoFramesPerSecond, 0) + QStringLiteral(" fps"),
         QStringLiteral("video")},
        {QStringLiteral("Video Bitrate"), formatBitrate(in.videoBitrateBps), QStringLiteral("antenna")},
        {QStringLiteral("Quality"), qualityLabel(in.liveQuality, in.storedVideoMode), QStringLiteral("display")},
        {QStringLiteral("Input Latency"), latency, QStringLiteral("cursor")},
        {QStringLiteral("Host CPU"),
         in.isListening ? fixed(in.latestHostCpuPercent, 0) + QStringLiteral("%") : missingFigure,
         QStringLiteral("cpu")},
        {QStringLiteral("Host Memory"),
         in.isListening ? fixed(in.latestHostMemMB, 0) + QStringLiteral(" MB") : missingFigure,
         QStringLiteral("memory")},
    };
}

// The third field is the peak line. For FPS it holds the minimum, since the low point is the worst
// one there.
QList<SummaryColumn> summaryColumns(const HostPerformanceSummary& s) {
    return {
        {QStringLiteral("Avg CPU"), fixed(s.avgCpuPercent, 0) + QStringLiteral("%"),
         fixed(s.maxCpuPercent, 0) + QStringLiteral("%")},
        {QStringLiteral("Avg Memory"), fixed(s.avgMemoryMB, 0) + QStringLiteral(" MB"),
         fixed(s.maxMemoryMB, 0) + QStringLiteral(" MB")},
        {QStringLiteral("Avg FPS"), fixed(s.avgFps, 0), fixed(s.minFps, 0)},
        {QStringLiteral("Avg Bitrate"), fixed(s.avgBitrateMbps, 1) + QStringLiteral(" Mbps"), std::nullopt},
        {QStringLiteral("Dropped"), QString::number(s.totalDroppedFrames), std::nullopt},
    };
}

}  // namespace DidadivuApp::View
