#pragma once

// Decodes raw AAC-LC packets back to PCM for tests, and estimates the
// frequency of a decoded tone.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

namespace TestSupport {

class AacTestDecoder {
public:
    // Raw packets carry no header: the decoder is told the stream's
    // configuration (AAC-LC, sample rate, channels) as an AudioSpecificConfig.
    AacTestDecoder(int sampleRate, int channels) : channels_(channels) {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
        if (!codec) throw std::runtime_error("no AAC decoder");
        context_ = avcodec_alloc_context3(codec);
        static const int rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
        int rateIndex = 15;
        for (int i = 0; i < 12; ++i) {
            if (rates[i] == sampleRate) rateIndex = i;
        }
        const unsigned config =
            (2u << 11) | (static_cast<unsigned>(rateIndex) << 7) | (static_cast<unsigned>(channels) << 3);
        context_->extradata = static_cast<uint8_t*>(av_mallocz(2 + AV_INPUT_BUFFER_PADDING_SIZE));
        context_->extradata[0] = static_cast<uint8_t>(config >> 8);
        context_->extradata[1] = static_cast<uint8_t>(config & 0xff);
        context_->extradata_size = 2;
        context_->sample_rate = sampleRate;
        av_channel_layout_default(&context_->ch_layout, channels);
        if (avcodec_open2(context_, codec, nullptr) < 0) throw std::runtime_error("cannot open the AAC decoder");
        frame_ = av_frame_alloc();
        packet_ = av_packet_alloc();
    }
    ~AacTestDecoder() {
        av_packet_free(&packet_);
        av_frame_free(&frame_);
        avcodec_free_context(&context_);
    }
    AacTestDecoder(const AacTestDecoder&) = delete;
    AacTestDecoder& operator=(const AacTestDecoder&) = delete;

    // Decodes one packet; returns false when the decoder refused it.
    bool decode(const std::vector<std::uint8_t>& data) {
        if (av_new_packet(packet_, static_cast<int>(data.size())) < 0) return false;
        std::copy(data.begin(), data.end(), packet_->data);
        const int sent = avcodec_send_packet(context_, packet_);
        av_packet_unref(packet_);
        if (sent < 0) return false;
        while (avcodec_receive_frame(context_, frame_) == 0) {
            // The decoder's output is planar float; keep the first channel.
            if (frame_->format != AV_SAMPLE_FMT_FLTP) return false;
            const auto* first = reinterpret_cast<const float*>(frame_->extended_data[0]);
            firstChannel_.insert(firstChannel_.end(), first, first + frame_->nb_samples);
            decodedChannels_ = frame_->ch_layout.nb_channels;
            av_frame_unref(frame_);
        }
        return true;
    }

    const std::vector<float>& firstChannel() const { return firstChannel_; }
    int decodedChannels() const { return decodedChannels_; }

private:
    int channels_;
    int decodedChannels_ = 0;
    AVCodecContext* context_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    std::vector<float> firstChannel_;
};

// Frequency of a tone from its rising zero crossings, after skipping
// `skip` samples at each end.
inline double toneFrequency(const std::vector<float>& samples, int sampleRate, std::size_t skip) {
    if (samples.size() <= 2 * skip + 2) return 0;
    int crossings = 0;
    std::size_t first = 0, last = 0;
    for (std::size_t i = skip + 1; i < samples.size() - skip; ++i) {
        if (samples[i - 1] < 0 && samples[i] >= 0) {
            if (crossings == 0) first = i;
            last = i;
            ++crossings;
        }
    }
    if (crossings < 2) return 0;
    return (crossings - 1) * static_cast<double>(sampleRate) / static_cast<double>(last - first);
}

inline double rms(const std::vector<float>& samples) {
    double sum = 0;
    for (float s : samples) sum += static_cast<double>(s) * s;
    return samples.empty() ? 0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

}  // namespace TestSupport
