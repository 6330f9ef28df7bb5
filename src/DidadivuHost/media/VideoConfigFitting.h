#pragma once

#include <cstdint>

#include "DidadivuMedia/VideoEncoderConfig.h"
#include "Platform/DisplaySource.h"

// How the requested video configuration is shaped to the displays it shows:
// fitted to one display's aspect ratio, or grown over the union of all
// displays with a pixel budget per display. Pure functions.
namespace DidadivuHost::Media::VideoConfigFitting {

// `config` with its size changed to the aspect ratio of `rect` (one side kept,
// the other rounded, both even and at least 2). Unchanged when the rectangle
// is empty or its ratio is within 0.01 of the configuration's.
DidadivuMedia::VideoEncoderConfig fittedTo(const DidadivuMedia::VideoEncoderConfig& config,
                                           const Platform::DisplayRect& rect);

// `config` grown to the aspect ratio of `rect` with `displayCount` times its
// pixels (a count below 1 counts as 1); the bit rate grows with the pixel
// count and never shrinks. Unchanged when the rectangle is empty.
DidadivuMedia::VideoEncoderConfig expanded(const DidadivuMedia::VideoEncoderConfig& config,
                                           const Platform::DisplayRect& rect, std::int64_t displayCount);

// round(factor x bitrate) when the factor is finite and above 1, else the
// bit rate unchanged.
std::int64_t scaledBitrate(std::int64_t bitrateBps, double factor);

// The ranges a requested configuration must lie in: width 2..7680,
// height 2..4320, 1..120 frames per second, a bit rate of at least 1.
inline constexpr std::int64_t maximumWidth = 7680;
inline constexpr std::int64_t maximumHeight = 4320;
inline constexpr std::int64_t maximumFramesPerSecond = 120;
bool isAcceptedRequest(std::int64_t width, std::int64_t height, std::int64_t framesPerSecond, std::int64_t bitrateBps);

}  // namespace DidadivuHost::Media::VideoConfigFitting
