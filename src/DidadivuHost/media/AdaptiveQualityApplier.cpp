/*
 * Applies a decided quality level and brings the running video session into line with it. apply()
 * compares the effective configuration before and after the change, reports the new one to the log
 * and the client, and then chooses between retargeting the encoder and restarting the stream.
 */
#include "DidadivuHost/media/AdaptiveQualityApplier.h"

#include <string>

#include "DidadivuDiagnostics/HostEvents.h"

namespace DidadivuHost::Media {

namespace Events = DidadivuDiagnostics::HostEvents;

namespace {

std::string describe(const std::exception& error) {
    std::string text = error.what();
    return text.empty() ? std::string("unknown error") : text;
}

}  // namespace

AdaptiveQualityApplier::AdaptiveQualityApplier(Hooks hooks, DidadivuDiagnostics::EventLinePrinter& printer)
    : hooks_(std::move(hooks)), printer_(printer) {}

bool AdaptiveQualityApplier::onlyBitrateDiffers(const DidadivuMedia::VideoEncoderConfig& a,
                                                const DidadivuMedia::VideoEncoderConfig& b) {
    // The bit rate is left out on purpose; two identical configurations also count as true.
    return a.width == b.width && a.height == b.height && a.framesPerSecond == b.framesPerSecond && a.codec == b.codec;
}

AdaptiveQualityApplier::Outcome AdaptiveQualityApplier::apply(
    const DidadivuMedia::NetworkQualityDecision& decision) const {
    // Must be read before the level is set, or both configurations would be equal and a needed
    // restart would be missed.
    const DidadivuMedia::VideoEncoderConfig before = hooks_.effectiveVideoConfig();
    hooks_.setQualityLevel(decision.level);
    const DidadivuMedia::VideoEncoderConfig after = hooks_.effectiveVideoConfig();
    printer_.print(Events::qualityChanged(DidadivuMedia::label(decision.level), decision.reason,
                                          std::to_string(after.width), std::to_string(after.height),
                                          std::to_string(after.framesPerSecond), std::to_string(after.targetBitrateBps),
                                          std::string(DidadivuMedia::rawValue(after.codec))));

    const std::optional<Support::Uuid> sessionID = hooks_.runningSessionID();
    // Sent even when no session runs; the hook then receives an empty ID.
    hooks_.sendVideoConfig(sessionID);
    if (!sessionID) return Outcome::noVideoSession;

    if (onlyBitrateDiffers(before, after)) {
        try {
            // Going from 8 to 4 Mbit/s at the same size, rate and codec ends here. If no encoder
            // runs (false) or it refuses (an exception), control falls through to the restart, so
            // the new bit rate is not lost.
            if (hooks_.retargetBitrate(after.targetBitrateBps)) {
                if (printer_.isVerbose()) {
                    printer_.print(
                        Events::bitrateRetargeted(sessionID->string(), std::to_string(after.targetBitrateBps)));
                }
                return Outcome::retargeted;
            }
        } catch (const std::exception& error) {
            printer_.print(Events::bitrateRetargetFailed(describe(error)));
        }
    }
    hooks_.restartVideoStreaming(*sessionID);
    return Outcome::restarted;
}

}  // namespace DidadivuHost::Media
