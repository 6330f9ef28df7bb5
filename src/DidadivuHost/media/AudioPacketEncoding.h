#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "DidadivuMedia/AudioEncoderConfig.h"
#include "DidadivuMedia/EncodedAudioPacket.h"
#include "Support/PcmAudioBuffer.h"

namespace DidadivuHost::Media {

// Turns captured PCM into encoded packets for the audio stream. The first
// packet of a call carries `packetID` and `timestampUs`, the following ones
// count on from there. Throws (DidadivuMediaError) when a buffer cannot be
// encoded. Calls are serialized by the owner.
class AudioPacketEncoding {
public:
    virtual ~AudioPacketEncoding() = default;
    virtual std::vector<DidadivuMedia::EncodedAudioPacket> encode(const Support::PcmAudioBuffer& sampleBuffer,
                                                                  std::uint64_t packetID,
                                                                  std::uint64_t timestampUs) = 0;

    // The AAC-LC encoder of libavcodec (DidadivuMedia::AudioEncoder).
    // Throws DidadivuMediaError when it cannot be opened.
    static std::unique_ptr<AudioPacketEncoding> aac(const DidadivuMedia::AudioEncoderConfig& config);
};

}  // namespace DidadivuHost::Media
