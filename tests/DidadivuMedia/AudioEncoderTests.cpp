/*
 * Encodes generated sine tones with AudioEncoder and decodes the packets again with
 * AacTestDecoder, so the checks rest on measured pitch, loudness and bit rate instead of exact
 * bytes. tone() makes the buffers and encodeAll() passes them in one after another, carrying
 * packet numbers and times forward as a caller has to. The encoder holds samples back between
 * calls, so packet counts are checked with some slack. Other tests cover the packet cap, the codec
 * fallback, refused input and the numbering.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "DidadivuMedia/AacTestDecoder.h"
#include "DidadivuMedia/AudioEncoder.h"

namespace {

using DidadivuMedia::AudioCodec;
using DidadivuMedia::AudioEncoder;
using DidadivuMedia::AudioEncoderConfig;
using DidadivuMedia::DidadivuMediaError;
using DidadivuMedia::EncodedAudioPacket;

// `seconds` of a sine tone cut into buffers of `chunkFrames` frames.
std::vector<Support::PcmAudioBuffer> tone(double frequency, int sampleRate, int channels, double seconds,
                                          std::size_t chunkFrames) {
    const auto total = static_cast<std::size_t>(seconds * sampleRate);
    std::vector<Support::PcmAudioBuffer> chunks;
    // The last buffer may be shorter: 2 s at 44100 Hz is 88200 frames, which makes 113 buffers of
    // 777 and one of 399.
    for (std::size_t start = 0; start < total; start += chunkFrames) {
        Support::PcmAudioBuffer chunk;
        chunk.sampleRate = sampleRate;
        chunk.channels = channels;
        // The phase comes from the index in the whole tone, not in the buffer, so there is no jump
        // at buffer edges to disturb the measured frequency.
        for (std::size_t i = start; i < std::min(total, start + chunkFrames); ++i) {
            const auto value = static_cast<float>(
                0.5 * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(i) / sampleRate));
            // Samples are interleaved, with the same value in each channel of a frame.
            for (int c = 0; c < channels; ++c) chunk.samples.push_back(value);
        }
        chunks.push_back(std::move(chunk));
    }
    return chunks;
}

// Feeds the buffers the way the host does: numbering continues across
// buffers, each buffer's first packet gets the buffer's time.
struct Run {
    std::vector<EncodedAudioPacket> packets;
    std::vector<std::size_t> perCall;
};

Run encodeAll(AudioEncoder& encoder, const std::vector<Support::PcmAudioBuffer>& chunks, std::uint64_t firstID = 1) {
    Run run;
    std::uint64_t next = firstID;
    std::uint64_t time = 1'000'000;
    for (const auto& chunk : chunks) {
        auto packets = encoder.encode(chunk, next, time);
        run.perCall.push_back(packets.size());
        next += packets.size();
        // Integer division drops the fraction: 480 frames at 48000 Hz add 10000 us, 777 frames at
        // 44100 Hz add 17619 us.
        time += chunk.frameCount() * 1'000'000ULL / static_cast<std::uint64_t>(chunk.sampleRate);
        for (auto& p : packets) run.packets.push_back(std::move(p));
    }
    return run;
}

TEST(AudioEncoder, ToneEncodesToRawAacThatDecodesBackToTheTone) {
    struct Case {
        const char* name;
        int rate;
        int channels;
        std::size_t chunkFrames;
        double expectedRms;  // mono is spread over both channels at -3 dB
    };
    // A sine of amplitude 0.5 has an RMS of 0.5 / sqrt(2), about 0.354. The mono case loses
    // another factor of sqrt(2) when it is spread, which gives 0.25.
    for (const auto& c : {Case{"48 kHz stereo in 10 ms buffers", 48000, 2, 480, 0.5 / std::sqrt(2.0)},
                          Case{"44.1 kHz mono in odd buffers", 44100, 1, 777, 0.25},
                          Case{"48 kHz stereo in 100 ms buffers", 48000, 2, 4800, 0.5 / std::sqrt(2.0)}}) {
        AudioEncoder encoder(AudioEncoderConfig::defaultConfig());
        const auto run = encodeAll(encoder, tone(440, c.rate, c.channels, 2.0, c.chunkFrames));
        ASSERT_FALSE(run.packets.empty()) << c.name;
        const AudioEncoder::InputFormat expectedFormat{c.rate, c.channels};
        EXPECT_EQ(encoder.inputFormat(), expectedFormat) << c.name;

        // The decoder is set to the encoder's output format, not the input's, so the 44.1 kHz mono
        // case also has to come out as 48 kHz stereo.
        TestSupport::AacTestDecoder decoder(48000, 2);
        for (std::size_t i = 0; i < run.packets.size(); ++i) {
            const auto& packet = run.packets[i];
            EXPECT_EQ(packet.packetID, i + 1) << c.name;
            EXPECT_EQ(packet.codec, AudioCodec::aac);
            // Raw packets: an ADTS header would start with the sync word 0xFFF.
            ASSERT_GE(packet.data.size(), 2u);
            // Both bytes are needed for this test, as the sync word is twelve bits: all of the
            // first byte and the upper half of the second.
            EXPECT_FALSE(packet.data[0] == 0xff && (packet.data[1] & 0xf0) == 0xf0) << c.name;
            EXPECT_LT(packet.data.size(), 2048u);
            // One decoder takes all packets in order, because AAC frames overlap and each needs
            // the one before it to be rebuilt.
            ASSERT_TRUE(decoder.decode(packet.data)) << c.name << " packet " << i;
        }
        EXPECT_EQ(decoder.decodedChannels(), 2) << c.name;
        const auto& decoded = decoder.firstChannel();
        // Two seconds at 48 kHz, short of the samples still in the encoder.
        EXPECT_NEAR(static_cast<double>(decoded.size()), 96000.0, 3 * 1024.0) << c.name;
        // Skipping 4096 samples, four AAC frames or about 85 ms, at each end keeps the encoder's
        // start-up and the cut-off tail out of the measurement.
        EXPECT_NEAR(TestSupport::toneFrequency(decoded, 48000, 4096), 440.0, 3.0) << c.name;
        EXPECT_NEAR(TestSupport::rms(std::vector<float>(decoded.begin() + 4096, decoded.end() - 4096)), c.expectedRms,
                    0.05)
            << c.name;
        // Bit rate near the configured 96 kbit/s.
        std::size_t bytes = 0;
        for (const auto& p : run.packets) bytes += p.data.size();
        // Each packet stands for 1024 samples, so the packet count gives the duration. The wide
        // tolerance allows for a rate that varies with the content.
        const double bitsPerSecond = static_cast<double>(bytes) * 8 / (run.packets.size() * 1024.0 / 48000.0);
        EXPECT_NEAR(bitsPerSecond, 96000.0, 30000.0) << c.name;
    }
}

TEST(AudioEncoder, PacketsOfOneCallStepBy21333MicrosecondsAndNumberingContinues) {
    AudioEncoder encoder(AudioEncoderConfig::defaultConfig());
    // Priming first, then one buffer of exactly five packets' worth.
    encodeAll(encoder, tone(440, 48000, 2, 0.5, 480));
    // The buffer size is as large as the whole tone, so tone() returns a single buffer and front()
    // is all of it.
    const auto chunk = tone(440, 48000, 2, 5 * 1024 / 48000.0, 5 * 1024);
    const auto packets = encoder.encode(chunk.front(), 40, 7'000'000);
    // Five packets' worth of input may give four packets, since part of it can stay in the encoder
    // until the next call.
    ASSERT_GE(packets.size(), 4u);
    for (std::size_t i = 0; i < packets.size(); ++i) {
        EXPECT_EQ(packets[i].packetID, 40 + i);
        // 1024 samples at 48 kHz last 21333.33 us. The step is cut to 21333 before it is
        // multiplied, so the fourth packet is at +63999, not +64000.
        EXPECT_EQ(packets[i].timestampUs, 7'000'000 + i * 21333);
    }
}

TEST(AudioEncoder, OneCallReturnsAtMostEightPacketsAndKeepsTheRest) {
    AudioEncoder encoder(AudioEncoderConfig::defaultConfig());
    const auto second = tone(440, 48000, 2, 1.0, 48000);
    // One second holds 48000 / 1024 = 46.9 packets, far more than the cap, so this call has to
    // leave a backlog.
    const auto first = encoder.encode(second.front(), 1, 0);
    EXPECT_EQ(first.size(), AudioEncoder::maxPacketsPerCall);
    // The rest of the second comes out with later (empty) buffers.
    Support::PcmAudioBuffer empty{48000, 2, {}};
    std::size_t later = 0;
    // Ten calls are ample: at eight packets a call, the 38 or so left over need five.
    for (int i = 0; i < 10; ++i) later += encoder.encode(empty, 100, 0).size();
    // 46 full packets fit in the second; the bound is one lower to allow for samples still held
    // back.
    EXPECT_GE(first.size() + later, 45u);
}

TEST(AudioEncoder, OpusIsKeptAsAac) {
    AudioEncoderConfig config = AudioEncoderConfig::defaultConfig();
    config.codec = AudioCodec::opus;
    AudioEncoder encoder(config);
    // The request for Opus is not refused. Both the active codec and the stored configuration
    // report AAC, so a caller can tell what it really gets.
    EXPECT_EQ(encoder.activeCodec(), AudioCodec::aac);
    EXPECT_EQ(encoder.config().codec, AudioCodec::aac);
    const auto run = encodeAll(encoder, tone(440, 48000, 2, 0.3, 480));
    ASSERT_FALSE(run.packets.empty());
    for (const auto& p : run.packets) EXPECT_EQ(p.codec, AudioCodec::aac);
}

TEST(AudioEncoder, UnusableBuffersAndConfigurationsAreRefused) {
    struct BufferCase {
        const char* name;
        Support::PcmAudioBuffer buffer;
    };
    // Each buffer has a single defect. The nine-channel one holds nine samples, a complete frame,
    // so the channel count alone must cause the refusal, while three samples for two channels
    // leave half a frame over.
    for (const auto& c : {BufferCase{"no channels", {48000, 0, {0.f, 0.f}}}, BufferCase{"no rate", {0, 2, {0.f, 0.f}}},
                          BufferCase{"negative rate", {-48000, 2, {0.f, 0.f}}},
                          BufferCase{"partial frame", {48000, 2, {0.f, 0.f, 0.f}}},
                          BufferCase{"too many channels", {48000, 9, std::vector<float>(9, 0.f)}}}) {
        AudioEncoder encoder(AudioEncoderConfig::defaultConfig());
        try {
            encoder.encode(c.buffer, 1, 0);
            ADD_FAILURE() << c.name << " was accepted";
        } catch (const DidadivuMediaError& error) {
            EXPECT_EQ(error, DidadivuMediaError::audioFormatUnavailable()) << c.name;
        }
    }

    // A bad configuration does not make the constructor throw. The error comes with the first
    // encode(), which is given a good buffer here so that the configuration is the sole cause.
    for (const auto& config : {AudioEncoderConfig{0.0, 2, 96000, AudioCodec::aac},
                               AudioEncoderConfig{std::nan(""), 2, 96000, AudioCodec::aac},
                               AudioEncoderConfig{48000.0, 0, 96000, AudioCodec::aac},
                               AudioEncoderConfig{12345.0, 2, 96000, AudioCodec::aac}}) {
        AudioEncoder encoder(config);
        EXPECT_THROW(encoder.encode(tone(440, 48000, 2, 0.1, 4800).front(), 1, 0), DidadivuMediaError);
        // After the failure no input format is recorded, so the encoder does not look as if it had
        // been set up.
        EXPECT_EQ(encoder.inputFormat(), std::nullopt);
    }
}

TEST(AudioEncoder, AFailedCallKeepsTheConverter) {
    AudioEncoder encoder(AudioEncoderConfig::defaultConfig());
    encodeAll(encoder, tone(440, 48000, 2, 0.2, 480));
    const AudioEncoder::InputFormat format{48000, 2};
    // One sample for two channels is a partial frame. The call must fail without dropping the
    // format set up by the earlier buffers.
    EXPECT_THROW(encoder.encode(Support::PcmAudioBuffer{48000, 2, {0.f}}, 1, 0), DidadivuMediaError);
    EXPECT_EQ(encoder.inputFormat(), format);
    // An empty buffer is valid input, unlike a partial one. The earlier buffers were 480 frames
    // each, less than a packet, so no backlog is waiting to come out here.
    EXPECT_TRUE(encoder.encode(Support::PcmAudioBuffer{48000, 2, {}}, 1, 0).empty());
}

TEST(AudioEncoder, EmptyPayloadsLeaveGapsInNumbersAndTimes) {
    // Number and time follow the position in the list, not the count of packets kept. The third
    // payload gets 10 + 2 = 12 and 500 + 42666 = 43166 us although the second one is left out.
    const auto packets = AudioEncoder::numberPackets({{1, 2}, {}, {3}}, 10, 500, 48000, AudioCodec::aac);
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0], (EncodedAudioPacket{10, 500, {1, 2}, AudioCodec::aac}));
    EXPECT_EQ(packets[1], (EncodedAudioPacket{12, 500 + 2 * 21333, {3}, AudioCodec::aac}));
}

}  // namespace
