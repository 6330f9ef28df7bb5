/*
 * Takes the latency figures out of a statistics reading and formats them for display; a reading
 * without a count ends up as the "no samples" text.
 */
#include "DidadivuApp/control/diagnostics/InputLatencyStats.h"

#include "Support/FixedFormat.h"

namespace DidadivuApp::Diagnostics {

QString InputLatencyStats::formattedSummary() const {
    if (count < 1) return QStringLiteral("No input latency samples");
    return QStringLiteral("avg ") + QString::fromStdString(Support::formatFixed(averageMs, 1)) +
           QStringLiteral(" ms \u00B7 p95 ") + QString::fromStdString(Support::formatFixed(p95Ms, 1)) +
           QStringLiteral(" ms \u00B7 n=") + QString::number(count);
}

}  // namespace DidadivuApp::Diagnostics

namespace DidadivuApp::Diagnostics {

InputLatencyStats InputLatencyStats::of(const DidadivuDiagnostics::HostEvents::StatsReading& statistics) {
    // The values are matched to the fields by position: count, average, p95. The last two are both
    // doubles, so swapping them would still compile.
    return InputLatencyStats{statistics.inputLatencyCount.value_or(0), statistics.inputLatencyAvgMs.value_or(0),
                             statistics.inputLatencyP95Ms.value_or(0)};
}

}  // namespace DidadivuApp::Diagnostics
