#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DidadivuMedia/BgraFrameView.h"
#include "DidadivuMedia/EncodableCodecCache.h"
#include "DidadivuMedia/EncodedAccessUnit.h"
#include "DidadivuMedia/H264Encoder.h"
#include "DidadivuMedia/VideoConfig.h"
#include "DidadivuMedia/VideoEncoderConfig.h"

namespace DidadivuMedia {

struct VideoEncoderOptions {
    static constexpr const char* defaultVaapiDevice = "/dev/dri/renderD128";

    // libx264 slice threads (4 keeps a 1080p frame under 10 ms).
    int threads = 4;
    // VA-API render node tried for HEVC; empty disables HEVC.
    std::string vaapiDevice = defaultVaapiDevice;
};

// Real-time, low-latency video encoder on libavcodec. H.264 through libx264
// (ultrafast, zerolatency, baseline, no B-frames); HEVC only through
// hevc_vaapi when that encoder opens on the VA-API device, otherwise H.264 with
// `activeCodec()` saying so. Frames are converted from BGRA to the
// encoder's format with libyuv straight into the encoder's input frame.
// Odd sizes are rounded down to even. Takes no lock: the owner serializes
// calls.
class VideoEncoder final : public H264Encoder {
public:
    // Throws DidadivuMediaError.
    explicit VideoEncoder(const VideoEncoderConfig& config, VideoEncoderOptions options = {});
    explicit VideoEncoder(const VideoConfig& videoConfig, VideoEncoderOptions options = {});
    ~VideoEncoder() override;

    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;

    // Whether the given VA-API device opens (with hevc_vaapi built in). A
    // device that opens may still not encode HEVC: probeHardwareHEVC tells.
    static bool isHardwareHEVCSupported(const std::string& vaapiDevice = VideoEncoderOptions::defaultVaapiDevice);
    // Opens the hardware HEVC encoder as an encoder made with `config` would
    // (same size and rates) and closes it again: whether HEVC is really
    // encoded. Writes nothing on standard error.
    static HevcProbeOutcome probeHardwareHEVC(const VideoEncoderConfig& config,
                                              const std::string& vaapiDevice = VideoEncoderOptions::defaultVaapiDevice);

    const VideoEncoderConfig& config() const override { return config_; }
    VideoCodec activeCodec() const { return activeCodec_; }
    std::int64_t activeTargetBitrateBps() const { return activeTargetBitrateBps_; }
    int encodedWidth() const;
    int encodedHeight() const;

    // Encodes one frame synchronously. `frameID` counts from 1; frame 1 and
    // forced frames are IDR with parameter sets. A frame of another size is
    // scaled to the encoder's size. When the frame says what changed since
    // the frame this encoder converted last, only those rectangles are
    // converted again.
    EncodedAccessUnit encode(std::uint64_t frameID, std::uint64_t timestampUs, const BgraFrameView& pixelBuffer,
                             bool forceKeyframe) override;
    // The same with the frame number and timestamp the view carries.
    EncodedAccessUnit encode(const BgraFrameView& frame, bool forceKeyframe) {
        return encode(frame.frameNumber, frame.timestampUs, frame, forceKeyframe);
    }

    // Changes the average bit rate and the one-second cap of the running
    // encoder. Below 1 or unchanged: nothing happens.
    void updateTargetBitrate(std::int64_t bps);

    // Every frame comes out of `encode`; nothing is ever pending.
    std::vector<EncodedAccessUnit> finish() override { return {}; }

private:
    class Session;

    VideoEncoderConfig config_;
    VideoEncoderOptions options_;
    VideoCodec activeCodec_;
    std::int64_t activeTargetBitrateBps_;
    std::unique_ptr<Session> session_;
};

}  // namespace DidadivuMedia
