#include "DidadivuCapture/AudioCaptureEngineConfiguration.h"

#include <algorithm>

namespace DidadivuCapture {

AudioCaptureEngineConfiguration::AudioCaptureEngineConfiguration(std::int64_t sampleRate, std::int64_t channels)
    : sampleRate(std::max<std::int64_t>(sampleRate, 8000)), channels(std::clamp<std::int64_t>(channels, 1, 2)) {}

}  // namespace DidadivuCapture
