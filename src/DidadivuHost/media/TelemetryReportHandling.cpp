/*
 * Judges a client's report without keeping state, so the caller has to remember when the last loss
 * keyframe was forced.
 */
#include "DidadivuHost/media/TelemetryReportHandling.h"

#include <cmath>

namespace DidadivuHost::Media::TelemetryReportHandling {

using DidadivuProtocol::ControlMessage;

std::optional<ControlMessage> echo(const ControlMessage& report) {
    if (!report.timestampUs()) return std::nullopt;
    DidadivuProtocol::ControlMessageFields fields;
    fields.type = DidadivuProtocol::ControlMessageType::telemetryReport;
    fields.sessionID = report.sessionID();
    fields.timestampUs = report.timestampUs();
    // A message that cannot be built costs just the echo; the exception does not reach the caller.
    try {
        return ControlMessage(std::move(fields));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool reportsHeavyLoss(const ControlMessage& report) {
    return report.packetLossPercent() && *report.packetLossPercent() >= lossKeyframePercent;
}

bool lossKeyframeDue(std::optional<Support::Clock::TimePoint> lastLossKeyframeAt, Support::Clock::TimePoint now) {
    // With the last one at 10 s, 12.9 s is too early and 13 s is due.
    return !lastLossKeyframeAt || now - *lastLossKeyframeAt >= lossKeyframeInterval;
}

std::optional<double> monitorLossPercent(const ControlMessage& report) {
    const auto& loss = report.packetLossPercent();
    // NaN would pass the `< 0` test, so finiteness is checked separately.
    if (!loss || !std::isfinite(*loss) || *loss < 0) return std::nullopt;
    return *loss;
}

}  // namespace DidadivuHost::Media::TelemetryReportHandling
