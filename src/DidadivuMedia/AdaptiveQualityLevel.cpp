/*
 * Steps a quality level down or up and turns it into limits on an encoder configuration. No state
 * is kept here: the caller holds the current level, passes it to degraded or recovered, and gives
 * the result to encoderConfig together with the base configuration.
 */
#include "DidadivuMedia/AdaptiveQualityLevel.h"

#include <algorithm>

namespace DidadivuMedia {

std::optional<AdaptiveQualityLevel> adaptiveQualityLevelFromRawValue(std::int64_t raw) {
    if (raw < 0 || raw > 2) return std::nullopt;
    return static_cast<AdaptiveQualityLevel>(raw);
}

std::string_view label(AdaptiveQualityLevel level) {
    switch (level) {
    case AdaptiveQualityLevel::high: return "high";
    case AdaptiveQualityLevel::medium: return "medium";
    case AdaptiveQualityLevel::low: return "low";
    }
    return "high";
}

VideoEncoderConfig encoderConfig(AdaptiveQualityLevel level, const VideoEncoderConfig& base) {
    struct Caps {
        std::int32_t width, height, fps;
        std::int64_t bitrate;
    };
    Caps caps{};
    switch (level) {
    case AdaptiveQualityLevel::high: return base;
    case AdaptiveQualityLevel::medium: caps = {1280, 720, 30, 4'000'000}; break;
    case AdaptiveQualityLevel::low: caps = {960, 540, 30, 2'000'000}; break;
    }
    // Each limit is a separate minimum, so a level never raises a value: at low, a 1280x720 base
    // at 24 fps becomes 960x540 and stays at 24 fps.
    VideoEncoderConfig capped = base;
    capped.width = std::min(base.width, caps.width);
    capped.height = std::min(base.height, caps.height);
    capped.framesPerSecond = std::min(base.framesPerSecond, caps.fps);
    capped.targetBitrateBps = std::min(base.targetBitrateBps, caps.bitrate);
    return capped;
}

AdaptiveQualityLevel degraded(AdaptiveQualityLevel level, bool severe) {
    // Medium and low both end at low, so stepping down from low changes nothing.
    if (severe || level != AdaptiveQualityLevel::high) return AdaptiveQualityLevel::low;
    return AdaptiveQualityLevel::medium;
}

AdaptiveQualityLevel recovered(AdaptiveQualityLevel level) {
    return level == AdaptiveQualityLevel::low ? AdaptiveQualityLevel::medium : AdaptiveQualityLevel::high;
}

}  // namespace DidadivuMedia
