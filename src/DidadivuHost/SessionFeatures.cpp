/*
 * Wires the session to its audio, quality and file helpers through callbacks that capture this, so
 * the helpers ask for the current state instead of keeping copies. mutex_ covers the running flag,
 * session ID, generation and encoder, while statsMutex_ covers counters, telemetry and quality
 * level. Encoder changes go through encodeQueue_.
 */
#include "DidadivuHost/CLIStreamingSession.h"
#include "DidadivuMedia/VideoEncoder.h"

// Builds the session's audio streamer, adaptive-quality applier and file
// service from the dependencies.

namespace DidadivuHost {

void CLIStreamingSession::setUpFeatures(Dependencies& dependencies) {
    audio_ = std::make_unique<AudioStreamer>(AudioStreamer::Dependencies{
        .sender = audioSender_,
        .printer = printer_,
        .media = std::move(dependencies.audio),
        .isVideoSessionCurrent =
            [this](const Support::Uuid& sessionID, std::uint64_t generation) {
                // Both values have to match: audio started under generation 4 is no longer current
                // once generation 5 is served, even with the same session ID.
                std::lock_guard lock(mutex_);
                return running_ && activeSessionID_ == sessionID && connectionGeneration_ == generation;
            },
        .onDatagramSent =
            [this](std::int64_t wireBytes) {
                std::lock_guard lock(statsMutex_);
                ++sentDatagramCount_;
                audioBytesInWindow_ += wireBytes;
            },
    });

    qualityApplier_ = std::make_unique<AdaptiveQualityApplier>(
        AdaptiveQualityApplier::Hooks{
            .effectiveVideoConfig = [this] { return effectiveVideoConfig(); },
            .setQualityLevel =
                [this](DidadivuMedia::AdaptiveQualityLevel level) {
                    std::lock_guard lock(statsMutex_);
                    qualityLevel_ = level;
                },
            .runningSessionID = [this]() -> std::optional<Support::Uuid> {
                std::lock_guard lock(mutex_);
                // Reports no session once stopped, even if an ID is still stored.
                return running_ ? activeSessionID_ : std::nullopt;
            },
            .sendVideoConfig = [this](const std::optional<Support::Uuid>& sessionID) { sendVideoConfig(sessionID); },
            .retargetBitrate = [this](std::int64_t bitrateBps) {
                std::shared_ptr<DidadivuMedia::H264Encoder> encoder;
                {
                    // The copied pointer keeps the encoder alive if the session replaces it, and
                    // mutex_ is released before the wait for the encode queue.
                    std::lock_guard lock(mutex_);
                    encoder = encoder_;
                }
                auto* video = dynamic_cast<DidadivuMedia::VideoEncoder*>(encoder.get());
                // A missing encoder and one of another kind both end here, since the cast of a
                // null pointer is null too.
                if (video == nullptr) return false;
                // The encoder is not thread-safe: change it between frames.
                std::exception_ptr failure;
                encodeQueue_->sync([&] {
                    try {
                        video->updateTargetBitrate(bitrateBps);
                    } catch (...) {
                        // Carried out of the queue and rethrown on the calling thread, so the
                        // caller sees the encoder's own error.
                        failure = std::current_exception();
                    }
                });
                if (failure) std::rethrow_exception(failure);
                return true;
            },
            .restartVideoStreaming = [this](const Support::Uuid& sessionID) { restartVideoStreaming(sessionID); },
        },
        printer_);

    // A generation source from the dependencies wins; otherwise the session's own connection
    // generation is used.
    auto fileGeneration = dependencies.fileConnectionGeneration
                              ? std::move(dependencies.fileConnectionGeneration)
                              : [this]() -> std::optional<std::uint64_t> { return connectionGeneration(); };
    files_ = std::make_unique<SessionFileBridge>(dependencies.filePort, printer_,
                                                 std::move(dependencies.fileEnvironment), std::move(fileGeneration));
}

// Returns a copy made under the lock, so the caller never reads it halfway through a merge in
// handleTelemetryReport.
ClientTelemetry CLIStreamingSession::clientTelemetry() const {
    std::lock_guard lock(statsMutex_);
    return clientTelemetry_;
}

}  // namespace DidadivuHost
