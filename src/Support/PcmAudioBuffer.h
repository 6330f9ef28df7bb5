#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Support {

// Captured PCM audio: interleaved 32-bit float samples, `channels` per frame.
struct PcmAudioBuffer {
    std::int32_t sampleRate = 0;
    std::int32_t channels = 0;
    std::vector<float> samples;

    std::size_t frameCount() const { return channels > 0 ? samples.size() / static_cast<std::size_t>(channels) : 0; }

    friend bool operator==(const PcmAudioBuffer&, const PcmAudioBuffer&) = default;
};

}  // namespace Support
