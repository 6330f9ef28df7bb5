#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "DidadivuMedia/VideoCodec.h"
#include "DidadivuMedia/VideoEncoderConfig.h"

namespace DidadivuMedia {

// What trying the hardware HEVC encoder found.
enum class HevcProbeOutcome {
    noDevice,           // no VA-API device opens
    deviceWithoutHevc,  // the device opens, the HEVC encoder does not
    encoderOpens,       // the HEVC encoder opens at the size asked for
};

// The codec an encoder made for a configuration really encodes: HEVC only
// where the hardware HEVC encoder opens at the configuration's size,
// otherwise H.264 (as the encoder falls back). The HEVC encoder is tried
// once per encoded size and the answer kept. Safe from any thread.
class EncodableCodecCache {
public:
    // Tries the HEVC encoder for the configuration (its codec is HEVC).
    using Probe = std::function<HevcProbeOutcome(const VideoEncoderConfig& config)>;

    explicit EncodableCodecCache(Probe probe);
    EncodableCodecCache(const EncodableCodecCache&) = delete;
    EncodableCodecCache& operator=(const EncodableCodecCache&) = delete;

    // The codec an encoder made with `config` sends.
    VideoCodec encodableCodec(const VideoEncoderConfig& config);

private:
    struct Answer {
        std::once_flag probed;
        bool hevc = false;
    };

    const Probe probe_;
    std::mutex mutex_;
    // By encoded size (odd sizes round down to even, as the encoder does).
    static constexpr std::size_t maxSizesKept = 32;
    std::map<std::pair<int, int>, std::shared_ptr<Answer>> answers_;
};

}  // namespace DidadivuMedia
