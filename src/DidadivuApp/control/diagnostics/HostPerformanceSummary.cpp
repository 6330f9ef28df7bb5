/*
 * Turns the summary's figures into a fixed block of text, one line per topic, with fractional
 * values rounded to one decimal.
 */
#include "DidadivuApp/control/diagnostics/HostPerformanceSummary.h"

#include <QStringList>

#include "Support/FixedFormat.h"

namespace DidadivuApp::Diagnostics {

namespace {

QString one(double value) { return QString::fromStdString(Support::formatFixed(value, 1)); }

}  // namespace

QString HostPerformanceSummary::toFormattedString() const {
    // Splits the seconds by whole units: 3725 gives 1 hour, then 125 / 60 = 2 minutes, then 5
    // seconds. Hours are not wrapped into days, so 90000 seconds shows as 25h 0m 0s.
    const std::int64_t h = durationSeconds / 3600;
    const std::int64_t m = (durationSeconds % 3600) / 60;
    const std::int64_t s = durationSeconds % 60;
    // The closing rule is 32 characters long to match the title line; change both together.
    const QStringList lines = {
        QStringLiteral("=== Host Performance Summary ==="),
        QStringLiteral("Duration: %1h %2m %3s").arg(h).arg(m).arg(s),
        QStringLiteral("Samples: %1").arg(sampleCount),
        QStringLiteral("CPU: avg=") + one(avgCpuPercent) + QStringLiteral("%, max=") + one(maxCpuPercent) +
            QStringLiteral("%"),
        QStringLiteral("Memory: avg=") + one(avgMemoryMB) + QStringLiteral("MB, max=") + one(maxMemoryMB) +
            QStringLiteral("MB"),
        QStringLiteral("FPS: avg=") + one(avgFps) + QStringLiteral(", min=") + one(minFps),
        QStringLiteral("Bitrate: ") + one(avgBitrateMbps) + QStringLiteral(" Mbps (avg)"),
        QStringLiteral("Encode latency: ") + one(avgEncodeLatencyMs) + QStringLiteral("ms (avg)"),
        QStringLiteral("Max clients: %1").arg(maxConnectedClients),
        QStringLiteral("Dropped frames: %1").arg(totalDroppedFrames),
        QStringLiteral("Network errors: %1").arg(totalNetworkErrors),
        QString(32, QLatin1Char('=')),
    };
    // Joining puts breaks only between lines, so the text has no trailing line feed.
    return lines.join(QLatin1Char('\n'));
}

}  // namespace DidadivuApp::Diagnostics
