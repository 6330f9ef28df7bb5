#pragma once

#include <chrono>
#include <optional>

#include "DidadivuProtocol/ControlMessage.h"
#include "Support/Clock.h"

// What a client's TELEMETRY_REPORT asks of the session: the echo that lets
// the client measure the round trip, a keyframe after heavy loss (at most
// one per 3 seconds), and the loss figure the network-quality monitor gets.
// Pure functions.
namespace DidadivuHost::Media::TelemetryReportHandling {

inline constexpr double lossKeyframePercent = 5.0;
// Shared with failed video sends.
inline constexpr std::chrono::seconds lossKeyframeInterval{3};

// A TELEMETRY_REPORT with the report's sessionID and timestampUs and nothing
// else; nothing when the report has no timestampUs.
std::optional<DidadivuProtocol::ControlMessage> echo(const DidadivuProtocol::ControlMessage& report);

// The report's loss is at least 5 %.
bool reportsHeavyLoss(const DidadivuProtocol::ControlMessage& report);

// Whether a loss keyframe may be forced now: none was forced yet (none
// stands for the distant past) or the last one is at least 3 seconds old.
bool lossKeyframeDue(std::optional<Support::Clock::TimePoint> lastLossKeyframeAt, Support::Clock::TimePoint now);

// The loss the monitor is given: the report's value, or nothing when it is
// absent, negative or not a finite number.
std::optional<double> monitorLossPercent(const DidadivuProtocol::ControlMessage& report);

}  // namespace DidadivuHost::Media::TelemetryReportHandling
