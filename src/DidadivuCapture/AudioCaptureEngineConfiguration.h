#pragma once

#include <cstdint>

namespace DidadivuCapture {

// What an audio capture engine records: the sample rate is raised to 8000 Hz
// when smaller, the channel count clamped to 1 ... 2.
struct AudioCaptureEngineConfiguration {
    AudioCaptureEngineConfiguration(std::int64_t sampleRate, std::int64_t channels);

    std::int64_t sampleRate;
    std::int64_t channels;

    friend bool operator==(const AudioCaptureEngineConfiguration&, const AudioCaptureEngineConfiguration&) = default;
};

}  // namespace DidadivuCapture
