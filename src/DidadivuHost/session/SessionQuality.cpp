#include "DidadivuHost/session/CLIStreamingSession.h"
#include "DidadivuHost/media/TelemetryReportHandling.h"

// Audio streaming beside the video session, the client's telemetry (echo,
// loss keyframes, adaptive quality) and the application's setVideoConfig.

namespace DidadivuHost::Session {

using DidadivuProtocol::ControlMessage;

void CLIStreamingSession::startAudioStreaming(const Support::Uuid& sessionID) {
    audio_->start(sessionID, connectionGeneration());
}

void CLIStreamingSession::stopAudioStreaming() { audio_->stop(); }

void CLIStreamingSession::handleTelemetryReport(const ControlMessage& message) {
    namespace T = DidadivuHost::Media::TelemetryReportHandling;
    if (auto echo = T::echo(message)) {
        try {
            server_.sendControl(*echo);
        } catch (...) {
            // The client measures nothing this time; the report still counts.
        }
    }
    const auto now = clock_->now();
    if (T::reportsHeavyLoss(message)) video_->noteHeavyLoss(now);
    std::optional<DidadivuMedia::NetworkQualityDecision> decision;
    {
        std::lock_guard lock(statsMutex_);
        clientTelemetry_.merge(message);
        decision = qualityMonitor_.record(message.rttMs(), T::monitorLossPercent(message), now);
    }
    if (decision) qualityApplier_->apply(*decision);
}

void CLIStreamingSession::applyVideoConfigCommand(const std::string& codec, std::int64_t width, std::int64_t height,
                                                  std::int64_t fps, std::int64_t bitrateBps) {
    videoConfig_->applyCommand(codec, width, height, fps, bitrateBps);
}

}  // namespace DidadivuHost::Session
