#pragma once

#include <cstdint>
#include <vector>

#include "DidadivuMedia/VideoCodec.h"

namespace DidadivuMedia {

// One encoded video frame in Annex-B form: every NAL unit behind the
// 4-byte start code 00 00 00 01, parameter sets first in a keyframe.
struct EncodedAccessUnit {
    std::uint64_t frameID = 0;
    std::uint64_t timestampUs = 0;
    std::vector<std::uint8_t> data;
    bool isIDR = false;
    bool includesConfiguration = false;
    VideoCodec codec = VideoCodec::h264;  // the codec actually used

    friend bool operator==(const EncodedAccessUnit&, const EncodedAccessUnit&) = default;
};

}  // namespace DidadivuMedia
