#include "DidadivuHost/media/SessionMedia.h"

#include "DidadivuCapture/ScreenCaptureEngine.h"
#include "DidadivuMedia/VideoEncoder.h"

namespace DidadivuHost::Media {

namespace {

// A run of the capture engine: its frames go straight to the streamer's
// frame handler, on the engine's frame queue.
class EngineCaptureRun final : public ScreenCaptureRun {
public:
    explicit EngineCaptureRun(const DidadivuCapture::ScreenCaptureEngineConfiguration& configuration)
        : engine_(configuration) {}

    void setOnFrame(FrameHandler handler) override { engine_.setOnFrame(std::move(handler)); }
    void start() override { engine_.start(); }
    void stop() noexcept override { engine_.stop(); }
    void refresh() noexcept override {
        try {
            engine_.refresh();
        } catch (...) {
            // No memory for the job: the next change brings a frame anyway.
        }
    }
    bool deliversOnlyChanges() const override { return true; }

private:
    DidadivuCapture::ScreenCaptureEngine engine_;
};

}  // namespace

SessionMedia SessionMedia::platform() {
    SessionMedia media;
    media.makeVideoEncoder = [](const DidadivuMedia::VideoEncoderConfig& config) {
        return std::make_shared<DidadivuMedia::VideoEncoder>(config);
    };
    media.makeScreenCapture = [](const DidadivuCapture::ScreenCaptureEngineConfiguration& configuration) {
        return std::make_unique<EngineCaptureRun>(configuration);
    };
    // The HEVC encoder itself is tried, once per size: a device that opens
    // but cannot encode HEVC makes the encoder fall back to H.264.
    auto codecs =
        std::make_shared<DidadivuMedia::EncodableCodecCache>([](const DidadivuMedia::VideoEncoderConfig& config) {
            return DidadivuMedia::VideoEncoder::probeHardwareHEVC(config);
        });
    media.encodableCodec = [codecs](const DidadivuMedia::VideoEncoderConfig& config) {
        return codecs->encodableCodec(config);
    };
    return media;
}

}  // namespace DidadivuHost::Media
