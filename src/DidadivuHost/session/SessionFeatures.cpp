/*
 * Wires the session's parts together through callbacks that capture the session itself, so the
 * session must stay at one address for as long as the parts may call back. The callbacks look up
 * the video stream and its configuration when called. Datagram counts, quality level and client
 * telemetry are shared under statsMutex_. The dependencies' audio, file environment and file
 * generation callback are moved out, so one Dependencies object serves for one set-up.
 */
#include "DidadivuHost/session/CLIStreamingSession.h"

// Builds the session's audio streamer, adaptive-quality applier and file
// service from the dependencies.

namespace DidadivuHost::Session {

void CLIStreamingSession::setUpFeatures(Dependencies& dependencies) {
    audio_ = std::make_unique<Media::AudioStreamer>(Media::AudioStreamer::Dependencies{
        .sender = audioSender_,
        .printer = printer_,
        .media = std::move(dependencies.audio),
        .isVideoSessionCurrent =
            [this](const Support::Uuid& sessionID, std::uint64_t generation) {
                // The stream first, then the connection: a generation only
                // grows, so one still current now was current when the
                // stream was looked at.
                return video_->runningSessionID() == sessionID && connectionGeneration() == generation;
            },
        .onDatagramSent =
            [this](std::int64_t wireBytes) {
                std::lock_guard lock(statsMutex_);
                ++sentDatagramCount_;
                audioBytesInWindow_ += wireBytes;
            },
    });

    qualityApplier_ = std::make_unique<Media::AdaptiveQualityApplier>(
        Media::AdaptiveQualityApplier::Hooks{
            .effectiveVideoConfig = [this] { return videoConfig_->effective(); },
            .setQualityLevel =
                [this](DidadivuMedia::AdaptiveQualityLevel level) {
                    // Takes statsMutex_ itself, so apply must be called without it;
                    // handleTelemetryReport closes its locked block first for that reason.
                    std::lock_guard lock(statsMutex_);
                    qualityLevel_ = level;
                },
            .runningSessionID = [this] { return video_->runningSessionID(); },
            .sendVideoConfig = [this](const std::optional<Support::Uuid>& sessionID) { sendVideoConfig(sessionID); },
            .retargetBitrate = [this](std::int64_t bitrateBps) { return video_->retargetBitrate(bitrateBps); },
            .restartVideoStreaming = [this](const Support::Uuid& sessionID) { restartVideoStreaming(sessionID); },
        },
        printer_);

    // Without a callback of its own, the file service goes by the session's connection generation.
    auto fileGeneration = dependencies.fileConnectionGeneration
                              ? std::move(dependencies.fileConnectionGeneration)
                              : [this]() -> std::optional<std::uint64_t> { return connectionGeneration(); };
    files_ = std::make_unique<Files::SessionFileBridge>(dependencies.filePort, printer_,
                                                 std::move(dependencies.fileEnvironment), std::move(fileGeneration));
}

// Returns a copy made under the lock, so a report merged meanwhile cannot show up half applied.
Media::ClientTelemetry CLIStreamingSession::clientTelemetry() const {
    std::lock_guard lock(statsMutex_);
    return clientTelemetry_;
}

}  // namespace DidadivuHost::Session
