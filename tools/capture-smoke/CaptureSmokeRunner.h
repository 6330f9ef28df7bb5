#pragma once

#include <cstdint>
#include <memory>

#include "DidadivuCapture/ScreenImageSource.h"
#include "Platform/DisplaySource.h"
#include "capture-smoke/CaptureSmokeResult.h"

namespace CaptureSmoke {

// A self-test of the road from screen capture to video datagrams: captures
// the main display at 1280x720 and 30 frames per second for a few seconds,
// encodes the frames to H.264, cuts each access unit into datagrams of at
// most 1200 bytes and reports the counts.
struct CaptureSmokeRunner {
    // Raises the duration to at least 0 and the frame limit to at least 1.
    CaptureSmokeRunner(std::int64_t durationSeconds, std::int64_t frameLimit);

    std::int64_t durationSeconds;
    std::int64_t frameLimit;
    // Where the screen comes from; when either is missing, the X display
    // named by $DISPLAY.
    std::shared_ptr<Platform::DisplaySource> displaySource;
    std::shared_ptr<DidadivuCapture::ScreenImageSource> imageSource;

    // Blocks until the work is done or max(duration + 10, 10) seconds have
    // passed ("timed_out").
    CaptureSmokeResult run() const;
};

}  // namespace CaptureSmoke
