#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "DidadivuMedia/AudioEncoderConfig.h"
#include "DidadivuMedia/DidadivuMediaError.h"
#include "DidadivuMedia/EncodedAudioPacket.h"
#include "Support/PcmAudioBuffer.h"

namespace DidadivuMedia {

// Encodes captured PCM audio to AAC-LC with libavcodec's native "aac"
// encoder: raw packets of 1024 samples each, no ADTS header. Input of any
// rate and channel count is converted with libswresample to the configured
// rate and channel count; samples short of a whole packet wait in a FIFO
// for the next call. The encoder's priming delays the first packets, so
// the first calls may return nothing. A configuration asking for Opus is
// kept as AAC. No lock: the owner serializes calls.
class AudioEncoder {
public:
    static constexpr std::size_t maxPacketsPerCall = 8;
    static constexpr std::int64_t samplesPerPacket = 1024;

    struct InputFormat {
        std::int32_t sampleRate = 0;
        std::int32_t channels = 0;
        friend bool operator==(const InputFormat&, const InputFormat&) = default;
    };

    explicit AudioEncoder(AudioEncoderConfig config);
    ~AudioEncoder();
    AudioEncoder(const AudioEncoder&) = delete;
    AudioEncoder& operator=(const AudioEncoder&) = delete;

    const AudioEncoderConfig& config() const { return config_; }
    AudioCodec activeCodec() const { return config_.codec; }
    // The format the cached converter was made for; nothing before the
    // first successful encode.
    std::optional<InputFormat> inputFormat() const;

    // Encodes one captured buffer. The first packet returned gets
    // `packetID` and `timestampUs`, the i-th one packetID + i and
    // timestampUs + i x the packet duration. At most maxPacketsPerCall
    // packets are returned; what is left waits for the next call. Throws
    // DidadivuMediaError: audioFormatUnavailable for a buffer or
    // configuration the encoder cannot take, audioEncodeFailed when
    // libavcodec or libswresample fails. A failed call keeps the cached
    // converter.
    std::vector<EncodedAudioPacket> encode(const Support::PcmAudioBuffer& sampleBuffer, std::uint64_t packetID,
                                           std::uint64_t timestampUs);

    // Numbers and stamps the packets of one call. An empty payload is
    // skipped and leaves a gap in numbers and times.
    static std::vector<EncodedAudioPacket> numberPackets(std::vector<std::vector<std::uint8_t>> payloads,
                                                         std::uint64_t packetID, std::uint64_t timestampUs,
                                                         std::int64_t sampleRate, AudioCodec codec);

private:
    struct Converter;

    std::unique_ptr<Converter> makeConverter(const InputFormat& format) const;

    AudioEncoderConfig config_;
    std::unique_ptr<Converter> converter_;
};

}  // namespace DidadivuMedia
