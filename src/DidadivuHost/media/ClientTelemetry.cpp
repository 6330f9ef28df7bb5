/*
 * Merges a client report field by field, narrowing the unsigned counts and latencies through
 * saturated() while the frame rates are copied as they are.
 */
#include "DidadivuHost/media/ClientTelemetry.h"

#include <limits>

namespace DidadivuHost::Media {

namespace {

// Limits before casting, because a plain conversion would make large values negative: 2^63 becomes
// 2^63 - 1 here.
std::int64_t saturated(std::uint64_t value) {
    constexpr auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(value > limit ? limit : value);
}

}  // namespace

void ClientTelemetry::merge(const DidadivuProtocol::ControlMessage& report) {
    if (report.jitterMs()) jitterMs = static_cast<std::int64_t>(*report.jitterMs());
    if (report.droppedIncompleteCount()) droppedFrames = saturated(*report.droppedIncompleteCount());
    if (report.decodeLatencyMs()) decodeLatencyMs = saturated(*report.decodeLatencyMs());
    if (report.renderLatencyMs()) renderLatencyMs = saturated(*report.renderLatencyMs());
    if (report.renderedFps()) renderedFps = *report.renderedFps();
    if (report.receivedFps()) receivedFps = *report.receivedFps();
}

}  // namespace DidadivuHost::Media
