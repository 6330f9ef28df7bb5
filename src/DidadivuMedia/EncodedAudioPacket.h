#pragma once

#include <cstdint>
#include <vector>

#include "DidadivuMedia/AudioCodec.h"

namespace DidadivuMedia {

// One encoded audio packet exactly as the encoder produced it (no header).
struct EncodedAudioPacket {
    std::uint64_t packetID = 0;
    std::uint64_t timestampUs = 0;
    std::vector<std::uint8_t> data;
    AudioCodec codec = AudioCodec::aac;

    friend bool operator==(const EncodedAudioPacket&, const EncodedAudioPacket&) = default;
};

}  // namespace DidadivuMedia
