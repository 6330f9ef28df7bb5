#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "DidadivuMedia/VideoEncoderConfig.h"

namespace DidadivuMedia {

// The three adaptive quality levels; the raw value is the level's number.
enum class AdaptiveQualityLevel : std::int64_t { high = 0, medium = 1, low = 2 };

std::optional<AdaptiveQualityLevel> adaptiveQualityLevelFromRawValue(std::int64_t raw);
std::string_view label(AdaptiveQualityLevel level);

// `base` capped to what the level allows (size, frame rate, bit rate); the
// keyframe interval and codec are kept.
VideoEncoderConfig encoderConfig(AdaptiveQualityLevel level, const VideoEncoderConfig& base);

// One step down, or straight to low when severe.
AdaptiveQualityLevel degraded(AdaptiveQualityLevel level, bool severe);
// One step up.
AdaptiveQualityLevel recovered(AdaptiveQualityLevel level);

}  // namespace DidadivuMedia
