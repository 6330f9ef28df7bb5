#pragma once

#include <functional>

#include "DidadivuCapture/CapturedScreenFrame.h"

namespace DidadivuHost::Media {

// One screen capture run as the video streamer drives it: the seam where
// captured frames reach VideoStreamer (a ScreenCaptureEngine in the program,
// made by SessionMedia::platform(); a fake in tests).
class ScreenCaptureRun {
public:
    using FrameHandler = std::function<void(const DidadivuCapture::CapturedScreenFrame&)>;

    virtual ~ScreenCaptureRun() = default;
    // Set before start(); an empty handler stops delivery.
    virtual void setOnFrame(FrameHandler handler) = 0;
    // Throws ScreenCaptureEngineError (or another error) when capture cannot start.
    virtual void start() = 0;
    // Returns once capture has stopped; never throws.
    virtual void stop() noexcept = 0;
    // Asks for the current picture again as a new frame even when nothing
    // changed (capture only delivers changes); it arrives through the frame
    // handler. Never throws.
    virtual void refresh() noexcept {}
    // True when frames come only when the picture changed, so a still
    // screen sends nothing unless refresh() asks.
    virtual bool deliversOnlyChanges() const { return false; }
};

}  // namespace DidadivuHost::Media
