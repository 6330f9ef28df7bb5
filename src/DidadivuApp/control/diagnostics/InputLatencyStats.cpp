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
