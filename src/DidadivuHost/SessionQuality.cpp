#include "DidadivuHost/CLIStreamingSession.h"
#include "DidadivuHost/media/TelemetryReportHandling.h"
#include "DidadivuHost/media/VideoConfigCommand.h"

// Audio streaming beside the video session, the client's telemetry (echo,
// loss keyframes, adaptive quality) and the application's setVideoConfig.

namespace DidadivuHost {

using DidadivuProtocol::ControlMessage;

void CLIStreamingSession::startAudioStreaming(const Support::Uuid& sessionID) {
    audio_->start(sessionID, connectionGeneration());
}

void CLIStreamingSession::stopAudioStreaming() { audio_->stop(); }

void CLIStreamingSession::handleTelemetryReport(const ControlMessage& message) {
    namespace T = TelemetryReportHandling;
    if (auto echo = T::echo(message)) {
        try {
            server_.sendControl(*echo);
        } catch (...) {
            // The client measures nothing this time; the report still counts.
        }
    }
    const auto now = clock_->now();
    if (T::reportsHeavyLoss(message)) {
        std::lock_guard lock(mutex_);
        if (T::lossKeyframeDue(lastLossKeyframeAt_, now)) {
            forceNextKeyframe_ = true;
            lastLossKeyframeAt_ = now;
        }
    }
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
    const auto command = VideoConfigCommand::validated(codec, width, height, fps, bitrateBps);
    if (!command) {
        print(VideoConfigCommand::refusedLine());
        return;
    }
    {
        std::lock_guard lock(mutex_);
        config_ = command->appliedTo(config_);
    }
    {
        std::lock_guard lock(statsMutex_);
        qualityMonitor_.reset();
        qualityLevel_ = DidadivuMedia::AdaptiveQualityLevel::high;
    }
    std::optional<Support::Uuid> sessionID;
    {
        std::lock_guard lock(mutex_);
        if (running_) sessionID = activeSessionID_;
    }
    // Without a client the new settings wait for the next HELLO.
    if (sessionActive()) sendVideoConfig(sessionID);
    if (sessionID) restartVideoStreaming(*sessionID);
    VideoConfigCommand told = *command;
    // The codec the encoder really sends at the size it gets.
    told.codec = effectiveVideoConfig().codec;
    print(told.changedLine());
}

}  // namespace DidadivuHost
