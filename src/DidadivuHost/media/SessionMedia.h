#pragma once

#include <functional>
#include <memory>

#include "DidadivuCapture/ScreenCaptureEngineConfiguration.h"
#include "DidadivuHost/media/ScreenCaptureRun.h"
#include "DidadivuMedia/H264Encoder.h"
#include "DidadivuMedia/VideoEncoderConfig.h"

namespace DidadivuHost::Media {

// Makes the encoders and capture runs of the video pipeline.
struct SessionMedia {
    // Throws DidadivuMediaError when the encoder cannot be made.
    std::function<std::shared_ptr<DidadivuMedia::H264Encoder>(const DidadivuMedia::VideoEncoderConfig&)>
        makeVideoEncoder;
    std::function<std::unique_ptr<ScreenCaptureRun>(const DidadivuCapture::ScreenCaptureEngineConfiguration&)>
        makeScreenCapture;
    // The codec an encoder made with `config` really encodes (HEVC needs a
    // hardware encoder that opens at that size); empty: the one asked for.
    std::function<DidadivuMedia::VideoCodec(const DidadivuMedia::VideoEncoderConfig& config)> encodableCodec = {};

    // libx264 (or VA-API HEVC) and MIT-SHM capture of the X display $DISPLAY.
    static SessionMedia platform();
};

}  // namespace DidadivuHost::Media
