#pragma once

#include <cstdint>

#include "DidadivuMedia/AudioCodec.h"

namespace DidadivuMedia {

// What the audio encoder is built with; also sent to the client as its
// audio configuration.
struct AudioEncoderConfig {
    double sampleRate = 48000.0;
    std::uint32_t channels = 2;
    std::int64_t bitrateBps = 96'000;
    AudioCodec codec = AudioCodec::aac;

    static AudioEncoderConfig defaultConfig() { return {}; }

    friend bool operator==(const AudioEncoderConfig&, const AudioEncoderConfig&) = default;
};

}  // namespace DidadivuMedia
