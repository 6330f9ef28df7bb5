#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "DidadivuCapture/ScreenPixelBuffer.h"
#include "DidadivuMedia/BgraFrameView.h"

namespace DidadivuCapture {

// One captured frame: its number (from 1 per capture run), its wall-clock
// time in microseconds since 1970 and its pixels. The pixels are shared, not
// copied; holding the frame keeps its buffer out of the engine's pool.
//
// When `changedSince` is not 0 the frame differs from frame `changedSince`
// only inside `changedRects` (in the buffer's pixels; none: the same
// picture again). 0 says nothing about what changed.
struct CapturedScreenFrame {
    std::uint64_t frameID = 0;
    std::uint64_t timestampUs = 0;
    std::shared_ptr<const ScreenPixelBuffer> pixelBuffer;
    std::uint64_t changedSince = 0;
    std::vector<DidadivuMedia::PixelRect> changedRects;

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
        view.changedSince = changedSince;
        view.changedRects = changedRects.data();
        view.changedRectCount = changedRects.size();
        return view;
    }
};

// `newer` as it stands in for `skipped`, the frame just before it that is
// never encoded: what changed since `skipped` becomes what changed since
// the frame before that.
CapturedScreenFrame replacingSkipped(const CapturedScreenFrame& skipped, CapturedScreenFrame newer);

}  // namespace DidadivuCapture
