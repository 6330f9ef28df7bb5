#pragma once

#include <cstdint>
#include <optional>

#include "DidadivuCapture/ScreenCaptureDisplaySelection.h"

namespace DidadivuCapture {

// What a capture engine produces. Width, height, frame rate and queue depth
// are raised to 1 when smaller; there is no upper bound.
struct ScreenCaptureEngineConfiguration {
    ScreenCaptureEngineConfiguration(std::int64_t width, std::int64_t height, std::int64_t framesPerSecond,
                                     std::int64_t queueDepth, std::optional<std::uint32_t> selectedDisplayID);
    ScreenCaptureEngineConfiguration(std::int64_t width, std::int64_t height, std::int64_t framesPerSecond,
                                     std::int64_t queueDepth, ScreenCaptureDisplaySelection displaySelection);

    std::int64_t width;
    std::int64_t height;
    std::int64_t framesPerSecond;
    std::int64_t queueDepth;
    std::optional<std::uint32_t> selectedDisplayID;
    ScreenCaptureDisplaySelection displaySelection;

    friend bool operator==(const ScreenCaptureEngineConfiguration&, const ScreenCaptureEngineConfiguration&) = default;
};

}  // namespace DidadivuCapture
