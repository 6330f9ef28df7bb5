#include "DidadivuHost/session/StatsLine.h"

#include <string>

#include "Support/NumericCast.h"

namespace DidadivuHost::Session {

namespace {

std::int64_t bitrate(std::int64_t bytesInWindow) {
    return Support::clampedIntegral<std::int64_t>(static_cast<double>(bytesInWindow) * 8.0 * statsWindowRateFactor);
}

}  // namespace

DidadivuDiagnostics::HostEvents::StatsFields makeStatsFields(const StatsSnapshot& s) {
    DidadivuDiagnostics::HostEvents::StatsFields f;
    f.fps = static_cast<double>(s.videoFramesInWindow) * statsWindowRateFactor;
    f.videoBitrateBps = bitrate(s.videoBytesInWindow);
    f.audioBitrateBps = bitrate(s.audioBytesInWindow);
    f.datagramsSent = s.sentDatagramCount;
    f.datagramsOutstanding = s.outstandingDatagramCount;
    f.droppedFrames = s.droppedFrameCount;
    f.controlMessages = s.controlMessagesHandled;
    f.inputLatencyAvgMs = s.inputLatencyAverageMs;
    f.inputLatencyP95Ms = s.inputLatencyP95Ms;
    f.inputLatencyCount = s.inputLatencyCount;
    f.rttMs = s.smoothedRTTMs.value_or(0);
    f.lossPct = s.smoothedLossPercent.value_or(0);
    f.jitterMs = s.clientJitterMs;
    f.clientDroppedFrames = s.clientDroppedFrames;
    f.clientDecodeMs = s.clientDecodeLatencyMs;
    f.clientRenderMs = s.clientRenderLatencyMs;
    f.clientRenderedFps = s.clientRenderedFps;
    f.clientReceivedFps = s.clientReceivedFps;
    f.hostCpuPercent = s.resources.cpuPercent;
    f.hostMemMB = s.resources.memoryMB;
    f.qualityCodec = std::string(DidadivuMedia::rawValue(s.quality.codec));
    f.qualityWidth = s.quality.width;
    f.qualityHeight = s.quality.height;
    f.qualityFps = s.quality.framesPerSecond;
    f.qualityBitrateBps = s.quality.targetBitrateBps;
    return f;
}

}  // namespace DidadivuHost::Session
