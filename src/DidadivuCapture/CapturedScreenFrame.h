#pragma once

#include <cstdint>
#include <memory>

#include "DidadivuCapture/ScreenPixelBuffer.h"
#include "DidadivuMedia/BgraFrameView.h"

namespace DidadivuCapture {

// One captured frame: its number (from 1 per capture run), its wall-clock
// time in microseconds since 1970 and its pixels. The pixels are shared, not
// copied; holding the frame keeps its buffer out of the engine's pool.
struct CapturedScreenFrame {
    std::uint64_t frameID = 0;
    std::uint64_t timestampUs = 0;
    std::shared_ptr<const ScreenPixelBuffer> pixelBuffer;

    // The frame as the video encoder reads it, without copying. Valid while
    // this frame (or another reference to its buffer) lives.
    DidadivuMedia::BgraFrameView encoderView() const {
        DidadivuMedia::BgraFrameView view;
        if (pixelBuffer) {
            view.data = pixelBuffer->data();
            view.width = pixelBuffer->width();
            view.height = pixelBuffer->height();
            view.stride = pixelBuffer->stride();
        }
        view.timestampUs = timestampUs;
        view.frameNumber = frameID;
        return view;
    }
};

}  // namespace DidadivuCapture
