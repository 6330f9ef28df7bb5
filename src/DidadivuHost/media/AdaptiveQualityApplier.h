#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "DidadivuDiagnostics/EventLinePrinter.h"
#include "DidadivuMedia/AdaptiveQualityLevel.h"
#include "DidadivuMedia/NetworkQualityDecision.h"
#include "DidadivuMedia/VideoEncoderConfig.h"
#include "Support/Uuid.h"

namespace DidadivuHost::Media {

// Carries out a change of quality level that the network-quality monitor
// decided: the new level takes effect, the client hears the new video
// configuration, and a running video session follows it - in place when
// only the bit rate changes, else by a restart of capture and encoder.
// Takes no lock of its own; the hooks must not be called with a session
// lock held, and they never are.
class AdaptiveQualityApplier {
public:
    struct Hooks {
        // The effective video configuration at the current level.
        std::function<DidadivuMedia::VideoEncoderConfig()> effectiveVideoConfig;
        std::function<void(DidadivuMedia::AdaptiveQualityLevel)> setQualityLevel;
        // The video session while one runs.
        std::function<std::optional<Support::Uuid>()> runningSessionID;
        std::function<void(const std::optional<Support::Uuid>&)> sendVideoConfig;
        // Changes the running encoder's bit rate in place (on the queue that
        // encodes, as the encoder is not thread-safe). False when no encoder
        // runs; throws when the encoder refuses.
        std::function<bool(std::int64_t bitrateBps)> retargetBitrate;
        std::function<void(const Support::Uuid&)> restartVideoStreaming;
    };

    enum class Outcome { noVideoSession, retargeted, restarted };

    AdaptiveQualityApplier(Hooks hooks, DidadivuDiagnostics::EventLinePrinter& printer);

    Outcome apply(const DidadivuMedia::NetworkQualityDecision& decision) const;

    // Same size, frame rate and codec: only the bit rate may differ.
    static bool onlyBitrateDiffers(const DidadivuMedia::VideoEncoderConfig& a,
                                   const DidadivuMedia::VideoEncoderConfig& b);

private:
    Hooks hooks_;
    DidadivuDiagnostics::EventLinePrinter& printer_;
};

}  // namespace DidadivuHost::Media
