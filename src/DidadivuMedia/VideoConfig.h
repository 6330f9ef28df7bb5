/*
 * Expands a quality mode, codec and keyframe interval into full encoder settings; size, frame rate
 * and bit rate are looked up from the mode, while codec and interval pass through unchanged.
 */
#pragma once

#include <cstdint>

#include "DidadivuMedia/VideoCodec.h"
#include "DidadivuMedia/VideoEncoderConfig.h"
#include "DidadivuMedia/VideoQualityMode.h"

namespace DidadivuMedia {

// A video choice as the user or a client names it.
struct VideoConfig {
    VideoQualityMode mode = VideoQualityMode::p720p30;
    VideoCodec codec = VideoCodec::h264;
    std::int64_t keyframeIntervalSeconds = 2;

    static VideoConfig defaultConfig() { return {}; }

    VideoEncoderConfig encoderConfig() const {
        return VideoEncoderConfig{
            width(mode), height(mode), framesPerSecond(mode), targetBitrateBps(mode), keyframeIntervalSeconds, codec};
    }

    friend bool operator==(const VideoConfig&, const VideoConfig&) = default;
};

}  // namespace DidadivuMedia
