#include "DidadivuHost/session/SessionStatistics.h"

#include "DidadivuHost/media/TelemetryReportHandling.h"
#include "DidadivuHost/session/StatsLine.h"

namespace DidadivuHost::Session {

SessionStatistics::SessionStatistics(Hooks hooks, DidadivuDiagnostics::EventLinePrinter& printer,
                                     std::shared_ptr<Support::Clock> clock)
    : hooks_(std::move(hooks)), printer_(printer), clock_(std::move(clock)) {}

void SessionStatistics::beginSession() {
    std::lock_guard lock(mutex_);
    sessionActive_ = true;
    ++sessionNumber_;
    controlMessagesHandled_ = 0;
    inputLatencyStats_.reset();
    resourceMonitor_ = HostResourceMonitor{};
    clientTelemetry_.reset();
}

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
    StatsSnapshot snapshot;
    bool active = false;
    DidadivuInput::InputLatencyStats latency{inputLatencyWindow};
    HostResourceMonitor monitor;
    std::uint64_t session = 0;
    {
        std::lock_guard lock(mutex_);
        active = sessionActive_;
        session = sessionNumber_;
        snapshot.controlMessagesHandled = controlMessagesHandled_;
        snapshot.videoFramesInWindow = videoFramesInWindow_;
        snapshot.videoBytesInWindow = videoBytesInWindow_;
        snapshot.audioBytesInWindow = audioBytesInWindow_;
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
    if (!active) return;

    // Sampled outside the lock on a copy; stored back only for the same session.
    snapshot.resources = monitor.sample(clock_->now());
    {
        std::lock_guard lock(mutex_);
        if (sessionNumber_ == session) resourceMonitor_ = monitor;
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
    snapshot.quality = hooks_.effectiveVideoConfig();
    snapshot.outstandingDatagramCount = hooks_.outstandingDatagramCount ? hooks_.outstandingDatagramCount() : 0;
    snapshot.droppedFrameCount = hooks_.droppedFrameCount();
    printer_.print(DidadivuDiagnostics::HostEvents::stats(makeStatsFields(snapshot)));
}

}  // namespace DidadivuHost::Session
