#pragma once

#include <cstdint>
#include <vector>

#include "DidadivuMedia/BgraFrameView.h"
#include "DidadivuMedia/EncodedAccessUnit.h"
#include "DidadivuMedia/VideoEncoderConfig.h"

namespace DidadivuMedia {

// A video encoder: one captured frame in, one Annex-B access unit out.
class H264Encoder {
public:
    virtual ~H264Encoder() = default;
    virtual const VideoEncoderConfig& config() const = 0;
    // Throws DidadivuMediaError.
    virtual EncodedAccessUnit encode(std::uint64_t frameID, std::uint64_t timestampUs, const BgraFrameView& pixelBuffer,
                                     bool forceKeyframe) = 0;
    virtual std::vector<EncodedAccessUnit> finish() = 0;
};

}  // namespace DidadivuMedia
