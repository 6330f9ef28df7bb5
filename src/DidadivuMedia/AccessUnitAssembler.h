#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "DidadivuMedia/EncodedAccessUnit.h"
#include "DidadivuMedia/VideoCodec.h"

namespace DidadivuMedia {

// Turns one encoder packet (Annex-B with 3- or 4-byte start codes) into an
// EncodedAccessUnit: every NAL unit behind 00 00 00 01 and, in a keyframe,
// the parameter sets first. A keyframe packet without parameter sets gets
// the most recent ones seen.
class AccessUnitAssembler {
public:
    explicit AccessUnitAssembler(VideoCodec codec) : codec_(codec) {}

    // Throws DidadivuMediaError (emptyAccessUnit, sampleDataUnavailable).
    EncodedAccessUnit assemble(std::span<const std::uint8_t> packet, bool keyframeFlag, std::uint64_t frameID,
                               std::uint64_t timestampUs);

    VideoCodec codec() const { return codec_; }

private:
    enum class Role { parameterSet, delimiter, idr, other };
    Role roleOf(std::span<const std::uint8_t> unit, int& parameterSetIndex) const;
    int parameterSetCount() const { return codec_ == VideoCodec::hevc ? 3 : 2; }

    VideoCodec codec_;
    // VPS, SPS, PPS for HEVC; SPS, PPS for H.264.
    std::vector<std::uint8_t> parameterSets_[3];
};

}  // namespace DidadivuMedia
