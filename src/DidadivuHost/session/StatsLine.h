#pragma once

#include <cstdint>
#include <optional>

#include "DidadivuDiagnostics/HostEvents.h"
#include "DidadivuHost/session/HostResourceMonitor.h"
#include "DidadivuMedia/VideoEncoderConfig.h"

namespace DidadivuHost::Session {

// Everything one "didadivu_stats" line reports, as the session gathered it
// for one 2-second window.
struct StatsSnapshot {
    std::int64_t videoFramesInWindow = 0;
    std::int64_t videoBytesInWindow = 0;
    std::int64_t audioBytesInWindow = 0;
    std::int64_t sentDatagramCount = 0;
    std::int64_t outstandingDatagramCount = 0;
    std::int64_t droppedFrameCount = 0;
    std::int64_t controlMessagesHandled = 0;
    double inputLatencyAverageMs = 0;
    double inputLatencyP95Ms = 0;
    std::int64_t inputLatencyCount = 0;
    std::optional<double> smoothedRTTMs;
    std::optional<double> smoothedLossPercent;
    std::optional<std::int64_t> clientJitterMs;
    std::optional<std::int64_t> clientDroppedFrames;
    std::optional<std::int64_t> clientDecodeLatencyMs;
    std::optional<std::int64_t> clientRenderLatencyMs;
    std::optional<double> clientRenderedFps;
    std::optional<double> clientReceivedFps;
    HostResourceMonitor::Sample resources;
    DidadivuMedia::VideoEncoderConfig quality;  // the configuration in force
};

inline constexpr double statsWindowRateFactor = 0.5;  // per 2-second window -> per second

// The line's members: rates are the window's counts times 0.5 (bit rates
// truncated toward zero, saturating instead of overflowing), an absent
// round-trip time or loss is 0, absent client figures stay absent (null).
DidadivuDiagnostics::HostEvents::StatsFields makeStatsFields(const StatsSnapshot& snapshot);

}  // namespace DidadivuHost::Session
