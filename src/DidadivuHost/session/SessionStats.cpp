/*
 * Writes one statistics line per call from the counters that CLIStreamingSession keeps under
 * statsMutex_. The raw counts are copied and the window cleared in one locked step; resource
 * sampling, the remaining queries and the printing follow without that lock. All figures meet in a
 * snapshot, which makeStatsFields() turns into the printed fields.
 */
#include "DidadivuHost/session/CLIStreamingSession.h"
#include "DidadivuHost/session/StatsLine.h"

// The "didadivu_stats" line, every 2 seconds while a client is connected.

namespace DidadivuHost::Session {

// The snapshot takes counts, not rates: 120 frames in the window are stored as 120.
void CLIStreamingSession::emitStats() {
    StatsSnapshot snapshot;
    bool active = false;
    DidadivuTransport::InputLatencyStats latency{inputLatencyWindow};
    HostResourceMonitor monitor;
    {
        std::lock_guard lock(statsMutex_);
        active = sessionActive_;
        snapshot.controlMessagesHandled = controlMessagesHandled_;
        snapshot.videoFramesInWindow = videoFramesInWindow_;
        snapshot.videoBytesInWindow = videoBytesInWindow_;
        snapshot.audioBytesInWindow = audioBytesInWindow_;
        // A copy, so that the average and the percentile do not hold up threads that are counting.
        latency = inputLatencyStats_;
        snapshot.smoothedRTTMs = qualityMonitor_.smoothedRTTMs;
        snapshot.smoothedLossPercent = qualityMonitor_.smoothedLossPercent;
        snapshot.sentDatagramCount = sentDatagramCount_;
        // The window ends at every tick, with or without a client.
        videoFramesInWindow_ = 0;
        videoBytesInWindow_ = 0;
        audioBytesInWindow_ = 0;
        monitor = resourceMonitor_;
    }
    // Comes after the clearing, so traffic counted while no client was active is not carried into
    // a later line.
    if (!active) return;

    // Sampled outside the lock on a copy; stored back only for the same connection.
    const std::uint64_t generation = connectionGeneration();
    snapshot.resources = monitor.sample(clock_->now());
    if (connectionGeneration() == generation) {
        std::lock_guard lock(statsMutex_);
        resourceMonitor_ = monitor;
    }

    snapshot.inputLatencyAverageMs = latency.averageMs();
    snapshot.inputLatencyP95Ms = latency.p95Ms();
    snapshot.inputLatencyCount = latency.totalCount();
    const Media::ClientTelemetry telemetry = clientTelemetry();
    snapshot.clientJitterMs = telemetry.jitterMs;
    snapshot.clientDroppedFrames = telemetry.droppedFrames;
    snapshot.clientDecodeLatencyMs = telemetry.decodeLatencyMs;
    snapshot.clientRenderLatencyMs = telemetry.renderLatencyMs;
    snapshot.clientRenderedFps = telemetry.renderedFps;
    snapshot.clientReceivedFps = telemetry.receivedFps;
    // Must stay outside statsMutex_: the configuration object holds a qualityLevel hook that locks
    // the same mutex.
    snapshot.quality = effectiveVideoConfig();
    // An empty function counts as 0, since calling it would throw.
    snapshot.outstandingDatagramCount = outstandingDatagramCount_ ? outstandingDatagramCount_() : 0;
    snapshot.droppedFrameCount = droppedFrameCount();
    print(DidadivuDiagnostics::HostEvents::stats(makeStatsFields(snapshot)));
}

}  // namespace DidadivuHost::Session
