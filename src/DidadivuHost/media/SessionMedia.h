#pragma once

#include <functional>
#include <memory>

#include "DidadivuCapture/CapturedScreenFrame.h"
#include "DidadivuCapture/ScreenCaptureEngineConfiguration.h"
#include "DidadivuMedia/H264Encoder.h"
#include "DidadivuMedia/VideoEncoderConfig.h"

namespace DidadivuHost::Media {

// The session's view of one screen capture run (a ScreenCaptureEngine in the
// program, a fake in tests).
class ScreenCapturing {
public:
    using FrameHandler = std::function<void(const DidadivuCapture::CapturedScreenFrame&)>;

    virtual ~ScreenCapturing() = default;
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

// Makes the encoders and capture runs of the video pipeline.
struct SessionMedia {
    // Throws DidadivuMediaError when the encoder cannot be made.
    std::function<std::shared_ptr<DidadivuMedia::H264Encoder>(const DidadivuMedia::VideoEncoderConfig&)> makeVideoEncoder;
    std::function<std::unique_ptr<ScreenCapturing>(const DidadivuCapture::ScreenCaptureEngineConfiguration&)>
        makeScreenCapture;
    // The codec an encoder made with `config` really encodes (HEVC needs a
    // hardware encoder that opens at that size); empty: the one asked for.
    std::function<DidadivuMedia::VideoCodec(const DidadivuMedia::VideoEncoderConfig& config)> encodableCodec = {};

    // libx264 (or VA-API HEVC) and MIT-SHM capture of the X display $DISPLAY.
    static SessionMedia platform();
};

}  // namespace DidadivuHost::Media
