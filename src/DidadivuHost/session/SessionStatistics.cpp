/*
 * Gathers counts and measurements from the session under one mutex and turns them into a printed
 * line in emit(). The counting calls add to window totals, which emit() copies and clears in one
 * locked step, so a sent frame falls into exactly one window. beginSession() raises a session
 * number that emit() compares before it stores back a resource sample taken without the lock. The
 * quality monitor and level are restored by resetQuality(), not by beginSession().
 */
#include "DidadivuHost/session/SessionStatistics.h"

#include "DidadivuDiagnostics/HostEvents.h"
#include "DidadivuHost/media/TelemetryReportHandling.h"
#include "DidadivuHost/session/StatsLine.h"

namespace DidadivuHost::Session {

SessionStatistics::SessionStatistics(Hooks hooks, DidadivuDiagnostics::EventLinePrinter& printer,
                                     std::shared_ptr<Support::Clock> clock)
    : hooks_(std::move(hooks)), printer_(printer), clock_(std::move(clock)) {}

// The datagram total runs on across sessions: if the last one ended at 100, the first frame of the
// next gives 101.
void SessionStatistics::beginSession() {
    std::lock_guard lock(mutex_);
    sessionActive_ = true;
    ++sessionNumber_;
    controlMessagesHandled_ = 0;
    inputLatencyStats_.reset();
    // Replaced under the same lock that raises the session number, so a sample still running in
    // emit() for the earlier session cannot overwrite it.
    resourceMonitor_ = HostResourceMonitor{};
    clientTelemetry_.reset();
}

// The figures stay readable after this; beginSession() is what clears them.
void SessionStatistics::endSession() {
    std::lock_guard lock(mutex_);
    sessionActive_ = false;
}

bool SessionStatistics::sessionActive() const {
    std::lock_guard lock(mutex_);
    return sessionActive_;
}

void SessionStatistics::countControlMessage() {
    std::lock_guard lock(mutex_);
    ++controlMessagesHandled_;
}

// A whole frame counts as one datagram. The new total is returned under the lock, so two threads
// sending at once get different numbers.
std::int64_t SessionStatistics::countSentFrame(std::int64_t wireBytes) {
    std::lock_guard lock(mutex_);
    videoBytesInWindow_ += wireBytes;
    ++videoFramesInWindow_;
    return ++sentDatagramCount_;
}

void SessionStatistics::countAudioDatagram(std::int64_t wireBytes) {
    std::lock_guard lock(mutex_);
    ++sentDatagramCount_;
    audioBytesInWindow_ += wireBytes;
}

void SessionStatistics::recordInputLatency(const DidadivuInput::InputLatencySample& sample) {
    std::lock_guard lock(mutex_);
    inputLatencyStats_.record(sample);
}

// The loss figure needs only the report, so it is worked out before the lock is taken. The quality
// level is not changed here: the caller gets the decision and has to call setQualityLevel()
// itself.
std::optional<DidadivuMedia::NetworkQualityDecision> SessionStatistics::recordTelemetry(
    const DidadivuProtocol::ControlMessage& report, Support::Clock::TimePoint now) {
    const std::optional<double> lossPercent = Media::TelemetryReportHandling::monitorLossPercent(report);
    std::lock_guard lock(mutex_);
    clientTelemetry_.merge(report);
    return qualityMonitor_.record(report.rttMs(), lossPercent, now);
}

DidadivuMedia::AdaptiveQualityLevel SessionStatistics::qualityLevel() const {
    std::lock_guard lock(mutex_);
    return qualityLevel_;
}

void SessionStatistics::setQualityLevel(DidadivuMedia::AdaptiveQualityLevel level) {
    std::lock_guard lock(mutex_);
    qualityLevel_ = level;
}

void SessionStatistics::resetQuality() {
    std::lock_guard lock(mutex_);
    qualityMonitor_.reset();
    qualityLevel_ = DidadivuMedia::AdaptiveQualityLevel::high;
}

std::int64_t SessionStatistics::sentDatagramCount() const {
    std::lock_guard lock(mutex_);
    return sentDatagramCount_;
}

std::int64_t SessionStatistics::controlMessagesHandled() const {
    std::lock_guard lock(mutex_);
    return controlMessagesHandled_;
}

Media::ClientTelemetry SessionStatistics::clientTelemetry() const {
    std::lock_guard lock(mutex_);
    return clientTelemetry_;
}

void SessionStatistics::emit() {
    DidadivuDiagnostics::HostEvents::StatsFields line;
    bool active = false;
    DidadivuInput::InputLatencyStats latency{inputLatencyWindow};
    HostResourceMonitor monitor;
    std::uint64_t session = 0;
    {
        std::lock_guard lock(mutex_);
        active = sessionActive_;
        session = sessionNumber_;
        line.controlMessages = controlMessagesHandled_;
        // 120 frames in the window give 60 per second.
        line.fps = perSecond(videoFramesInWindow_);
        line.videoBitrateBps = bitsPerSecond(videoBytesInWindow_);
        line.audioBitrateBps = bitsPerSecond(audioBytesInWindow_);
        // Copied so that the average and the percentile are worked out after the lock is released.
        latency = inputLatencyStats_;
        // No round-trip time or loss measured yet: 0.
        line.rttMs = qualityMonitor_.smoothedRTTMs.value_or(0);
        line.lossPct = qualityMonitor_.smoothedLossPercent.value_or(0);
        line.datagramsSent = sentDatagramCount_;
        // The window ends at every tick, with or without a client.
        videoFramesInWindow_ = 0;
        videoBytesInWindow_ = 0;
        audioBytesInWindow_ = 0;
        monitor = resourceMonitor_;
    }
    // Leaves only after the window was cleared, so that bytes counted without a client do not show
    // up in the next session's first line.
    if (!active) return;

    // Sampled outside the lock on a copy; stored back only for the same session.
    const HostResourceMonitor::Sample resources = monitor.sample(clock_->now());
    {
        std::lock_guard lock(mutex_);
        // Had beginSession() run during the sampling, the number would differ, say 4 against 3,
        // and the old copy is dropped. endSession() alone does not change the number.
        if (sessionNumber_ == session) resourceMonitor_ = monitor;
    }
    line.hostCpuPercent = resources.cpuPercent;
    line.hostMemMB = resources.memoryMB;

    line.inputLatencyAvgMs = latency.averageMs();
    line.inputLatencyP95Ms = latency.p95Ms();
    line.inputLatencyCount = latency.totalCount();
    // The client's figures stay absent (null) until it reported them.
    const Media::ClientTelemetry telemetry = clientTelemetry();
    // clientTelemetry() takes the non-recursive mutex itself, so it must be called with the lock
    // released.
    line.jitterMs = telemetry.jitterMs;
    line.clientDroppedFrames = telemetry.droppedFrames;
    line.clientDecodeMs = telemetry.decodeLatencyMs;
    line.clientRenderMs = telemetry.renderLatencyMs;
    line.clientRenderedFps = telemetry.renderedFps;
    line.clientReceivedFps = telemetry.receivedFps;
    // Called unlocked as well: a hook that read qualityLevel() would otherwise block on this
    // mutex.
    setQuality(line, hooks_.effectiveVideoConfig());
    // Only this hook may be empty; the other two are called unchecked and must be set.
    line.datagramsOutstanding = hooks_.outstandingDatagramCount ? hooks_.outstandingDatagramCount() : 0;
    line.droppedFrames = hooks_.droppedFrameCount();
    printer_.print(DidadivuDiagnostics::HostEvents::stats(line));
}

}  // namespace DidadivuHost::Session
