/*
 * Turns interleaved float PCM into AAC payloads in three stages: resample to planar float at the
 * configured rate, queue in a FIFO, then feed the codec frames of 1024 samples. encode builds the
 * converter on first use and again when the input format changes; the converter carries resampler,
 * queue, codec and sample clock from call to call. numberPackets then stamps the payloads from the
 * caller's number and time, not from the codec's own timestamps.
 */
#include "DidadivuMedia/AudioEncoder.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "DidadivuMedia/LibavHandles.h"
#include "Support/NumericCast.h"

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace DidadivuMedia {

namespace {

struct SwrDeleter {
    // swr_free wants the address of a pointer so that it can null it; here that clears only the
    // parameter's copy.
    void operator()(SwrContext* context) const { swr_free(&context); }
};
struct FifoDeleter {
    void operator()(AVAudioFifo* fifo) const { av_audio_fifo_free(fifo); }
};

// Converted samples waiting for a whole packet are bounded to one second;
// beyond that the oldest are dropped so that a stalled caller cannot make
// the FIFO grow without limit.
constexpr int maxFifoSeconds = 1;

// Limits both the captured buffer's channels and the configured output channels.
constexpr int maxInputChannels = 8;

// Joins the failed step to libav's text for the status, so AVERROR(EINVAL) while resampling reads
// "resample: Invalid argument".
std::string libavMessage(const char* step, int status) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(status, text, sizeof text);
    return std::string(step) + ": " + text;
}

}  // namespace

// Everything that depends on one input format. Replacing it discards the queued samples and the
// codec's state, and starts nextPts again at 0.
struct AudioEncoder::Converter {
    InputFormat input;
    int outputRate = 0;
    Libav::CodecContext codec;
    std::unique_ptr<SwrContext, SwrDeleter> resampler;
    std::unique_ptr<AVAudioFifo, FifoDeleter> fifo;
    Libav::Frame frame;
    Libav::Packet packet;
    // Position of the next frame's first sample, counted in output samples because the codec's
    // time base is 1 / rate.
    std::int64_t nextPts = 0;
};

AudioEncoder::AudioEncoder(AudioEncoderConfig config) : config_(config) {
    // Done before anything reads config_, so config(), activeCodec() and the stamped packets agree
    // on AAC.
    if (config_.codec == AudioCodec::opus) config_.codec = AudioCodec::aac;
}

AudioEncoder::~AudioEncoder() = default;

std::optional<AudioEncoder::InputFormat> AudioEncoder::inputFormat() const {
    if (!converter_) return std::nullopt;
    return converter_->input;
}

// Builds the whole chain in a local object and returns it only when every part is ready. A throw
// on the way releases the finished parts and leaves converter_ as it was.
std::unique_ptr<AudioEncoder::Converter> AudioEncoder::makeConverter(const InputFormat& format) const {
    // The configured rate is a double while libav takes an int; a rate that yields no value here
    // is refused.
    const auto rate = Support::checkedIntegral<int>(config_.sampleRate);
    if (!rate || *rate < 1 || config_.channels < 1 || config_.channels > static_cast<std::uint32_t>(maxInputChannels) ||
        config_.bitrateBps < 1) {
        throw DidadivuMediaError::audioFormatUnavailable();
    }
    const AVCodec* aac = avcodec_find_encoder_by_name("aac");
    if (!aac) throw DidadivuMediaError::audioFormatUnavailable();

    auto converter = std::make_unique<Converter>();
    converter->input = format;
    converter->outputRate = *rate;
    converter->codec.reset(avcodec_alloc_context3(aac));
    if (!converter->codec) throw DidadivuMediaError::audioFormatUnavailable();
    AVCodecContext* context = converter->codec.get();
    // The native AAC encoder takes planar float. These fields must be set before avcodec_open2,
    // which reads them.
    context->sample_fmt = AV_SAMPLE_FMT_FLTP;
    context->sample_rate = *rate;
    av_channel_layout_default(&context->ch_layout, static_cast<int>(config_.channels));
    context->bit_rate = config_.bitrateBps;
    context->profile = FF_PROFILE_AAC_LOW;
    context->time_base = AVRational{1, *rate};
    // The codec sets frame_size while opening. FIFO reads, pts steps and packet durations all
    // count on 1024 samples, so another size is refused.
    if (avcodec_open2(context, aac, nullptr) < 0 || context->frame_size != samplesPerPacket) {
        throw DidadivuMediaError::audioFormatUnavailable();
    }

    AVChannelLayout inputLayout;
    av_channel_layout_default(&inputLayout, format.channels);
    SwrContext* resampler = nullptr;
    const int status = swr_alloc_set_opts2(&resampler, &context->ch_layout, AV_SAMPLE_FMT_FLTP, *rate, &inputLayout,
                                           AV_SAMPLE_FMT_FLT, format.sampleRate, 0, nullptr);
    av_channel_layout_uninit(&inputLayout);
    // Ownership is taken before the status check so that a failing swr_init still frees the
    // context.
    converter->resampler.reset(resampler);
    if (status < 0 || !resampler || swr_init(resampler) < 0) throw DidadivuMediaError::audioFormatUnavailable();

    // One second is the starting capacity; av_audio_fifo_write enlarges the FIFO when a write
    // needs more room.
    converter->fifo.reset(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, static_cast<int>(config_.channels), *rate));
    converter->frame.reset(av_frame_alloc());
    converter->packet.reset(av_packet_alloc());
    if (!converter->fifo || !converter->frame || !converter->packet) throw DidadivuMediaError::audioFormatUnavailable();
    AVFrame* frame = converter->frame.get();
    // av_frame_get_buffer sizes the planes from the sample count, format and channel layout, so
    // all three must be set first.
    frame->nb_samples = static_cast<int>(samplesPerPacket);
    frame->format = AV_SAMPLE_FMT_FLTP;
    frame->sample_rate = *rate;
    if (av_channel_layout_copy(&frame->ch_layout, &context->ch_layout) < 0 || av_frame_get_buffer(frame, 0) < 0) {
        throw DidadivuMediaError::audioFormatUnavailable();
    }
    return converter;
}

std::vector<EncodedAudioPacket> AudioEncoder::encode(const Support::PcmAudioBuffer& sampleBuffer,
                                                     std::uint64_t packetID, std::uint64_t timestampUs) {
    // A buffer without a usable format, or too long to count in an int.
    if (sampleBuffer.sampleRate < 1 || sampleBuffer.channels < 1 || sampleBuffer.channels > maxInputChannels ||
        sampleBuffer.samples.size() % static_cast<std::size_t>(sampleBuffer.channels) != 0 ||
        sampleBuffer.frameCount() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        throw DidadivuMediaError::audioFormatUnavailable();
    }
    const InputFormat format{sampleBuffer.sampleRate, sampleBuffer.channels};
    // A new input format replaces the converter, and samples still queued in the old one are not
    // encoded. If makeConverter throws, the assignment does not happen and the old converter
    // stays.
    if (!converter_ || converter_->input != format) converter_ = makeConverter(format);
    Converter& c = *converter_;

    // Resample into the FIFO.
    const int inputFrames = static_cast<int>(sampleBuffer.frameCount());
    if (inputFrames > 0) {
        // An upper bound that also counts samples the resampler still holds from earlier calls.
        const int capacity = swr_get_out_samples(c.resampler.get(), inputFrames);
        if (capacity < 0) throw DidadivuMediaError::audioEncodeFailed(libavMessage("resample", capacity));
        uint8_t** planes = nullptr;
        int lineSize = 0;
        // The bound may be 0, but libav refuses to allocate zero samples, hence at least 1.
        if (av_samples_alloc_array_and_samples(&planes, &lineSize, static_cast<int>(config_.channels),
                                               std::max(capacity, 1), AV_SAMPLE_FMT_FLTP, 0) < 0) {
            throw DidadivuMediaError::audioEncodeFailed("AAC encode failed");
        }
        // The pointer array and the sample block are separate allocations. planes[0] is the start
        // of the block and must be freed while the array still exists.
        const auto freePlanes = [&] {
            av_freep(&planes[0]);
            av_freep(&planes);
        };
        const auto* input = reinterpret_cast<const uint8_t*>(sampleBuffer.samples.data());
        const int converted = swr_convert(c.resampler.get(), planes, capacity, &input, inputFrames);
        int written = 0;
        if (converted > 0) written = av_audio_fifo_write(c.fifo.get(), reinterpret_cast<void**>(planes), converted);
        // Freed before the two checks below, so that neither throw leaks the planes.
        freePlanes();
        if (converted < 0) throw DidadivuMediaError::audioEncodeFailed(libavMessage("resample", converted));
        if (written < converted) throw DidadivuMediaError::audioEncodeFailed(libavMessage("buffer", written));
        // With an output rate of 48000 and 50000 samples queued, 2000 are drained. nextPts moves
        // on by the same 2000, so the codec sees the loss as a gap in time.
        const int excess = av_audio_fifo_size(c.fifo.get()) - c.outputRate * maxFifoSeconds;
        if (excess > 0) {
            av_audio_fifo_drain(c.fifo.get(), excess);
            c.nextPts += excess;
        }
    }

    // Encode whole packets.
    std::vector<std::vector<std::uint8_t>> payloads;
    // Takes every packet the codec has ready. EAGAIN is the normal end: the codec wants another
    // frame first. The bytes are copied out before av_packet_unref gives up the packet's buffer.
    const auto receive = [&] {
        for (;;) {
            const int status = avcodec_receive_packet(c.codec.get(), c.packet.get());
            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return;
            if (status < 0) throw DidadivuMediaError::audioEncodeFailed(libavMessage("encode", status));
            payloads.emplace_back(c.packet->data, c.packet->data + c.packet->size);
            av_packet_unref(c.packet.get());
        }
    };
    // A frame is read only when it can be filled: 2500 queued samples give two frames and leave
    // 452 for the next call.
    while (payloads.size() < maxPacketsPerCall && av_audio_fifo_size(c.fifo.get()) >= samplesPerPacket) {
        AVFrame* frame = c.frame.get();
        // The codec may still hold a reference to the buffers of the frame sent last; in that case
        // this gives the frame new ones, so the read below cannot overwrite them.
        int status = av_frame_make_writable(frame);
        if (status < 0) throw DidadivuMediaError::audioEncodeFailed(libavMessage("frame", status));
        status =
            av_audio_fifo_read(c.fifo.get(), reinterpret_cast<void**>(frame->data), static_cast<int>(samplesPerPacket));
        if (status < samplesPerPacket) throw DidadivuMediaError::audioEncodeFailed(libavMessage("buffer", status));
        frame->pts = c.nextPts;
        c.nextPts += samplesPerPacket;
        status = avcodec_send_frame(c.codec.get(), frame);
        if (status < 0) throw DidadivuMediaError::audioEncodeFailed(libavMessage("encode", status));
        receive();
    }
    return numberPackets(std::move(payloads), packetID, timestampUs, c.outputRate, config_.codec);
}

std::vector<EncodedAudioPacket> AudioEncoder::numberPackets(std::vector<std::vector<std::uint8_t>> payloads,
                                                            std::uint64_t packetID, std::uint64_t timestampUs,
                                                            std::int64_t sampleRate, AudioCodec codec) {
    // Whole microseconds, rounded down: 1024 samples at 48000 Hz give 21333. The lower bound of 1
    // on the rate prevents a division by zero.
    const std::uint64_t duration = static_cast<std::uint64_t>(samplesPerPacket) * 1'000'000ULL /
                                   static_cast<std::uint64_t>(std::max<std::int64_t>(sampleRate, 1));
    std::vector<EncodedAudioPacket> packets;
    packets.reserve(payloads.size());
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        if (payloads[i].empty()) continue;
        // The index counts skipped payloads too: with packetID 10 and the second of three payloads
        // empty, the packets are numbered 10 and 12.
        packets.push_back({packetID + i, timestampUs + i * duration, std::move(payloads[i]), codec});
    }
    return packets;
}

}  // namespace DidadivuMedia
