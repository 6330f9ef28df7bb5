/*
 * Adapts the DidadivuMedia AAC encoder to the AudioPacketEncoding interface. The aac() factory
 * hides the concrete class, and each adapter owns one encoder for its whole life; encode()
 * forwards its arguments unchanged, so exceptions from construction or encoding reach the caller
 * untouched.
 */
#include "DidadivuHost/media/AudioPacketEncoding.h"

#include "DidadivuMedia/AudioEncoder.h"

namespace DidadivuHost::Media {

namespace {

class AacPacketEncoding final : public AudioPacketEncoding {
public:
    explicit AacPacketEncoding(const DidadivuMedia::AudioEncoderConfig& config) : encoder_(config) {}

    std::vector<DidadivuMedia::EncodedAudioPacket> encode(const Support::PcmAudioBuffer& sampleBuffer,
                                                          std::uint64_t packetID, std::uint64_t timestampUs) override {
        return encoder_.encode(sampleBuffer, packetID, timestampUs);
    }

private:
    DidadivuMedia::AudioEncoder encoder_;
};

}  // namespace

std::unique_ptr<AudioPacketEncoding> AudioPacketEncoding::aac(const DidadivuMedia::AudioEncoderConfig& config) {
    return std::make_unique<AacPacketEncoding>(config);
}

}  // namespace DidadivuHost::Media
