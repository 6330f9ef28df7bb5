#pragma once

#include <cstdint>

#include "DidadivuMedia/VideoCodec.h"

namespace DidadivuMedia {

// What a video encoder is built with. Values are stored as given; checking
// them is the business of whoever builds the encoder.
struct VideoEncoderConfig {
    std::int32_t width = 1280;
    std::int32_t height = 720;
    std::int32_t framesPerSecond = 30;  // also the encoder's time scale
    std::int64_t targetBitrateBps = 4'000'000;
    std::int64_t keyframeIntervalSeconds = 2;
    VideoCodec codec = VideoCodec::h264;

    static VideoEncoderConfig defaultConfig() { return {}; }

    VideoEncoderConfig with(VideoCodec newCodec) const {
        VideoEncoderConfig copy = *this;
        copy.codec = newCodec;
        return copy;
    }

    friend bool operator==(const VideoEncoderConfig&, const VideoEncoderConfig&) = default;
};

}  // namespace DidadivuMedia
