/*
 * Drives VideoEncoder on its software H.264 path: SyntheticFrames paints a repeatable BGRA
 * picture, the encoder turns it into an Annex B access unit, and Decoder hands that unit to
 * libavcodec and reports the size of the picture that comes out. The tests share no fixture; each
 * builds its own encoder with noHardware(), so a GPU in the machine changes nothing. Units must
 * reach the decoder in the order they were encoded, because those between key frames refer back to
 * earlier ones. Expected failures are caught by errorOf() and compared as DidadivuMediaError
 * values.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
}

#include "DidadivuMedia/DidadivuMediaError.h"
#include "DidadivuMedia/H264AnnexB.h"
#include "DidadivuMedia/VideoEncoder.h"

using namespace DidadivuMedia;

namespace {

// A BGRA picture whose content changes with the frame number: a gradient,
// a moving block and, when `noisy`, per-frame pseudo-random pixels that no
// encoder can predict (to make the bit rate limit bite).
class SyntheticFrames {
public:
    // The stride is in bytes, and 0 means tightly packed rows of width * 4. A larger stride leaves
    // zeroed padding at the end of each row: 320 pixels with stride 1344 use 1280 bytes and leave
    // 64.
    SyntheticFrames(int width, int height, int stride = 0)
        : width_(width),
          height_(height),
          stride_(stride ? stride : width * 4),
          pixels_(static_cast<std::size_t>(stride_) * height) {}

    // The returned view points into pixels_, so the next call overwrites the picture an earlier
    // view shows, and no view may outlive this object.
    BgraFrameView frame(std::uint64_t n, bool noisy = false) {
        // Seeding from n alone makes noisy frames repeatable: the same number gives the same
        // picture in each run. The arithmetic is unsigned, so overflow wraps by definition.
        std::uint32_t seed = static_cast<std::uint32_t>(n) * 2654435761u + 1;
        for (int y = 0; y < height_; ++y) {
            std::uint8_t* row = pixels_.data() + static_cast<std::size_t>(y) * stride_;
            for (int x = 0; x < width_; ++x) {
                std::uint8_t* p = row + x * 4;
                // The block is 16 by 16 pixels in rows 16 to 31 and moves one block to the right
                // per frame. For n = 17, 17 % 16 = 1 puts it at columns 16 to 31. In a picture 160
                // wide it is out of sight while n % 16 is 10 or more.
                const bool block = x / 16 == static_cast<int>(n % 16) && y / 16 == 1;
                p[0] = static_cast<std::uint8_t>(x + n);
                p[1] = static_cast<std::uint8_t>(y * 2);
                p[2] = block ? 255 : 40;
                if (noisy) {
                    seed = seed * 1664525u + 1013904223u;
                    // The upper bytes are taken because the low bits of a generator modulo a power
                    // of two repeat after short periods.
                    p[0] = static_cast<std::uint8_t>(seed >> 24);
                    p[1] = static_cast<std::uint8_t>(seed >> 16);
                }
                p[3] = 255;
            }
        }
        return BgraFrameView{pixels_.data(), width_, height_, stride_, n * 33'333, n};
    }

private:
    int width_, height_, stride_;
    std::vector<std::uint8_t> pixels_;
};

// libavcodec's H.264 decoder, one access unit in, one picture out.
class Decoder {
public:
    // One thread and the low-delay flag make the decoder hand out a picture right after its
    // packet; frame threading would hold pictures back and decode() would report {0, 0} for good
    // units.
    Decoder() {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        context_.reset(avcodec_alloc_context3(codec));
        context_->thread_count = 1;
        context_->flags |= AV_CODEC_FLAG_LOW_DELAY;
        // Dropping the context on failure lets decode() answer {0, 0}, so the size expectation
        // fails instead of a null or unopened context being used.
        if (avcodec_open2(context_.get(), codec, nullptr) < 0) context_.reset();
        frame_.reset(av_frame_alloc());
        packet_.reset(av_packet_alloc());
    }

    // Width and height of the decoded picture, or {0, 0} when none came out.
    std::pair<int, int> decode(const std::vector<std::uint8_t>& data) {
        if (!context_) return {0, 0};
        // AVPacket wants a non-const pointer, hence the cast. The packet borrows the vector's
        // bytes, so `data` has to stay alive during the call.
        packet_->data = const_cast<std::uint8_t*>(data.data());
        packet_->size = static_cast<int>(data.size());
        if (avcodec_send_packet(context_.get(), packet_.get()) < 0) return {0, 0};
        // A negative result includes AVERROR(EAGAIN), which means the unit was accepted but gave
        // no picture yet; the tests count that as a failure too.
        if (avcodec_receive_frame(context_.get(), frame_.get()) < 0) return {0, 0};
        // The size is copied before av_frame_unref(), which resets the frame's fields.
        std::pair<int, int> size{frame_->width, frame_->height};
        av_frame_unref(frame_.get());
        return size;
    }

private:
    // The libav free functions take the address of a pointer and set it to null. The deleters give
    // them the address of their own parameter, which unique_ptr passes by value.
    struct ContextDeleter {
        void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
    };
    struct FrameDeleter {
        void operator()(AVFrame* f) const { av_frame_free(&f); }
    };
    struct PacketDeleter {
        void operator()(AVPacket* p) const { av_packet_free(&p); }
    };
    std::unique_ptr<AVCodecContext, ContextDeleter> context_;
    std::unique_ptr<AVFrame, FrameDeleter> frame_;
    std::unique_ptr<AVPacket, PacketDeleter> packet_;
};

// Every 00 00 01 in the data is the tail of a 4-byte start code.
bool onlyFourByteStartCodes(const std::vector<std::uint8_t>& d) {
    // Writing i + 3 <= size rather than i <= size - 3 avoids unsigned underflow when the data has
    // fewer than three bytes.
    for (std::size_t i = 0; i + 3 <= d.size(); ++i) {
        // In 00 00 00 01 the match is at index 1 and the byte before it is 0, so it passes; 65 00
        // 00 01 fails, and so does a match at index 0. H.264 escapes this pattern inside NAL
        // units, so a match is a start code.
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && (i == 0 || d[i - 1] != 0)) return false;
    }
    return true;
}

// The interval of 2 seconds at the default 30 fps is 60 frames, long enough that a 30-frame test
// meets no periodic key frame.
VideoEncoderConfig smallConfig(int width = 320, int height = 240, int fps = 30) {
    return VideoEncoderConfig{width, height, fps, 1'000'000, 2, VideoCodec::h264};
}

// The device path does not exist, so opening VAAPI fails on any machine and the encoder has to use
// software.
VideoEncoderOptions noHardware() {
    VideoEncoderOptions options;
    options.threads = 2;
    options.vaapiDevice = "/nonexistent/didadivu-renderD999";
    return options;
}

// Returns a copy of the thrown error for comparison. Other exception types pass through and end
// the test. When nothing is thrown the failure is already recorded, and encodeTimedOut() merely
// fills the return value; no caller here expects it.
template <typename F>
DidadivuMediaError errorOf(F&& f) {
    try {
        f();
    } catch (const DidadivuMediaError& e) {
        return e;
    }
    ADD_FAILURE() << "no DidadivuMediaError";
    return DidadivuMediaError::encodeTimedOut();
}

}  // namespace

TEST(MediaVideoEncoder, StreamDecodesWithIdrOnFirstAndForcedFramesOnly) {
    VideoEncoder encoder(smallConfig(), noHardware());
    EXPECT_EQ(encoder.activeCodec(), VideoCodec::h264);
    SyntheticFrames frames(320, 240);
    Decoder decoder;
    for (std::uint64_t n = 1; n <= 30; ++n) {
        SCOPED_TRACE(n);
        // Frame 17 lies well inside the 60-frame interval, so a key frame there can come from the
        // force argument alone.
        const bool force = n == 17;
        const auto unit = encoder.encode(n, n * 1000, frames.frame(n), force);
        EXPECT_EQ(unit.frameID, n);
        EXPECT_EQ(unit.timestampUs, n * 1000);
        EXPECT_EQ(unit.codec, VideoCodec::h264);
        const bool key = n == 1 || force;
        EXPECT_EQ(unit.isIDR, key);
        EXPECT_EQ(unit.includesConfiguration, key);
        // Four start code bytes plus one NAL header byte is the least a unit can hold; the ASSERT
        // also protects the memcmp below from reading past the end.
        ASSERT_GE(unit.data.size(), 5u);
        EXPECT_EQ(std::memcmp(unit.data.data(), H264AnnexB::startCode.data(), 4), 0);
        EXPECT_TRUE(onlyFourByteStartCodes(unit.data));
        const auto types = H264AnnexB::nalUnitTypes(unit.data);
        if (key) {
            ASSERT_GE(types.size(), 3u);
            // H.264 NAL types: 7 is the sequence parameter set, 8 the picture parameter set and 5
            // an IDR slice. A decoder joining at a key frame needs 7 and 8 ahead of 5.
            EXPECT_EQ(types[0], 7);
            EXPECT_EQ(types[1], 8);
            EXPECT_TRUE(H264AnnexB::hasParameterSetsBeforeIDR(unit.data));
        } else {
            for (auto t : types) EXPECT_TRUE(t != 5 && t != 7 && t != 8) << int(t);
        }
        // One call in and one picture out, so the encoder must neither reorder nor delay frames.
        EXPECT_EQ(decoder.decode(unit.data), (std::pair{320, 240}));
    }
    // Nothing is left to flush, since each encode() call already returned its own unit.
    EXPECT_TRUE(encoder.finish().empty());
}

TEST(MediaVideoEncoder, KeyframeIntervalIsFramesPerSecondTimesSeconds) {
    // 10 fps times 1 second is 10 frames, so counting from frame 1 the key frames fall on 1, 11
    // and 21.
    auto config = smallConfig(160, 120, 10);
    config.keyframeIntervalSeconds = 1;
    VideoEncoder encoder(config, noHardware());
    SyntheticFrames frames(160, 120);
    for (std::uint64_t n = 1; n <= 21; ++n) {
        // The timestamp argument stays 0, which shows that the interval is counted in frames and
        // not taken from elapsed time.
        EXPECT_EQ(encoder.encode(n, 0, frames.frame(n), false).isIDR, n == 1 || n == 11 || n == 21) << n;
    }
}

TEST(MediaVideoEncoder, OddAndForeignSizesBecomeTheEncodersEvenSize) {
    // 4:2:0 chroma needs even dimensions, so 321x241 is encoded as 320x240, while config() still
    // reports what was asked for.
    VideoEncoder encoder(smallConfig(321, 241), noHardware());
    EXPECT_EQ(encoder.encodedWidth(), 320);
    EXPECT_EQ(encoder.encodedHeight(), 240);
    EXPECT_EQ(encoder.config().width, 321);
    Decoder decoder;
    struct Input {
        int width, height, stride;
    };
    std::uint64_t n = 1;
    // In order: the odd configured size, the encoded size with 64 padding bytes per row, a picture
    // to shrink and one to enlarge. They share one encoder and decoder, so the stream has to keep
    // one size throughout.
    for (const auto& in : {Input{321, 241, 0}, Input{320, 240, 1344}, Input{640, 480, 0}, Input{100, 60, 0}}) {
        SCOPED_TRACE(in.width);
        SyntheticFrames frames(in.width, in.height, in.stride);
        const auto unit = encoder.encode(n, 0, frames.frame(n), false);
        EXPECT_EQ(decoder.decode(unit.data), (std::pair{320, 240}));
        ++n;
    }
}

TEST(MediaVideoEncoder, HevcWithoutVaapiFallsBackToH264) {
    auto config = smallConfig().with(VideoCodec::hevc);
    // Standard error carries only the host's own lines: the failed hardware
    // attempt leaves nothing there.
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(VideoEncoder::isHardwareHEVCSupported(noHardware().vaapiDevice));
    EXPECT_EQ(VideoEncoder::probeHardwareHEVC(config, noHardware().vaapiDevice), HevcProbeOutcome::noDevice);
    // Constructed while stderr is still captured, so messages from the failed hardware attempt
    // inside the constructor would be caught as well.
    VideoEncoder encoder(config, noHardware());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(encoder.activeCodec(), VideoCodec::h264);
    // The config keeps the requested codec; activeCodec() and the units tell which one is really
    // in use.
    EXPECT_EQ(encoder.config().codec, VideoCodec::hevc);
    SyntheticFrames frames(320, 240);
    Decoder decoder;
    for (std::uint64_t n = 1; n <= 5; ++n) {
        const auto unit = encoder.encode(n, 0, frames.frame(n), false);
        EXPECT_EQ(unit.codec, VideoCodec::h264);
        EXPECT_EQ(decoder.decode(unit.data), (std::pair{320, 240}));
    }
}

TEST(MediaVideoEncoder, RetargetingChangesTheProducedBitRate) {
    constexpr int fps = 30;
    VideoEncoderConfig config{320, 240, fps, 1'500'000, 2, VideoCodec::h264};
    VideoEncoder encoder(config, noHardware());
    SyntheticFrames frames(320, 240);
    // Encodes `count` noisy frames from number `first` on and returns their total size. Calls
    // continue the numbering: 1 to 30, 31 to 90, 91 to 120 and 121 to 180.
    auto bytesOver = [&](std::uint64_t first, int count) {
        std::size_t total = 0;
        for (std::uint64_t n = first; n < first + count; ++n)
            total += encoder.encode(n, 0, frames.frame(n, true), false).data.size();
        return total;
    };
    bytesOver(1, fps);  // settle
    // Sixty frames equal one key frame interval of 2 s at 30 fps, so both measured windows span a
    // full interval and compare fairly.
    const std::size_t high = bytesOver(fps + 1, 2 * fps);
    encoder.updateTargetBitrate(200'000);
    EXPECT_EQ(encoder.activeTargetBitrateBps(), 200'000);
    bytesOver(3 * fps + 1, fps);  // the buffer drains
    const std::size_t low = bytesOver(4 * fps + 1, 2 * fps);
    // Two seconds each: about 375 kB against 50 kB, give or take the buffer.
    EXPECT_LT(low * 3, high) << "high " << high << " low " << low;
    // 2 seconds * 2 * 200,000 bits / 8 = 100,000 bytes.
    EXPECT_LT(low, 2 * 2 * 200'000 / 8u);  // within twice the new rate

    // Below 1 or unchanged: nothing happens.
    encoder.updateTargetBitrate(0);
    encoder.updateTargetBitrate(-5);
    encoder.updateTargetBitrate(200'000);
    EXPECT_EQ(encoder.activeTargetBitrateBps(), 200'000);
    // A rate whose one-second cap does not fit fails and keeps the old one.
    EXPECT_EQ(errorOf([&] { encoder.updateTargetBitrate(4'000'000'000LL); }),
              DidadivuMediaError::encoderPropertyFailed("DataRateLimits", AVERROR(ERANGE)));
    EXPECT_EQ(encoder.activeTargetBitrateBps(), 200'000);
}

TEST(MediaVideoEncoder, BadConfigurationsFailClearly) {
    struct Case {
        const char* name;
        VideoEncoderConfig config;
        DidadivuMediaError error;
    };
    // Each row spoils one value of an otherwise valid configuration, so the error can be traced to
    // it. Size and frame rate faults are creation errors; bit rate and key frame interval faults
    // name the property.
    const Case cases[] = {
        {"width 1",
         {1, 240, 30, 1'000'000, 2, VideoCodec::h264},
         DidadivuMediaError::encoderCreationFailed(AVERROR(EINVAL))},
        {"height 0",
         {320, 0, 30, 1'000'000, 2, VideoCodec::h264},
         DidadivuMediaError::encoderCreationFailed(AVERROR(EINVAL))},
        {"negative width",
         {-320, 240, 30, 1'000'000, 2, VideoCodec::h264},
         DidadivuMediaError::encoderCreationFailed(AVERROR(EINVAL))},
        {"zero frame rate",
         {320, 240, 0, 1'000'000, 2, VideoCodec::h264},
         DidadivuMediaError::encoderCreationFailed(AVERROR(EINVAL))},
        {"zero bit rate",
         {320, 240, 30, 0, 2, VideoCodec::h264},
         DidadivuMediaError::encoderPropertyFailed("AverageBitRate", AVERROR(EINVAL))},
        {"zero keyframe interval",
         {320, 240, 30, 1'000'000, 0, VideoCodec::h264},
         DidadivuMediaError::encoderPropertyFailed("MaxKeyFrameInterval", AVERROR(EINVAL))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorOf([&] { VideoEncoder encoder(c.config, noHardware()); }), c.error);
    }
}

TEST(MediaVideoEncoder, BadFramesFailAndTheEncoderGoesOn) {
    VideoEncoder encoder(smallConfig(), noHardware());
    SyntheticFrames frames(320, 240);
    const auto invalid = DidadivuMediaError::encodeFailed(AVERROR(EINVAL));
    // The picture is good here; frame number 0 alone is what gets refused.
    EXPECT_EQ(errorOf([&] { encoder.encode(0, 0, frames.frame(1), false); }), invalid);
    auto view = frames.frame(1);
    view.data = nullptr;
    EXPECT_EQ(errorOf([&] { encoder.encode(1, 0, view, false); }), invalid);
    view = frames.frame(1);
    // One byte short of the 1280 that a row of 320 pixels needs, the closest value that must be
    // refused.
    view.stride = 320 * 4 - 1;
    EXPECT_EQ(errorOf([&] { encoder.encode(1, 0, view, false); }), invalid);

    // This decoder has seen nothing, so the first good frame must still be a key frame: the three
    // refused calls may not use it up.
    Decoder decoder;
    // Frame numbers that repeat or go back still give decodable frames in call order.
    for (std::uint64_t n : {1, 2, 2, 5, 4}) {
        // This overload takes the frame number from the view itself, as the frameID check
        // confirms.
        const auto unit = encoder.encode(frames.frame(n), false);
        EXPECT_EQ(unit.frameID, n);
        EXPECT_EQ(decoder.decode(unit.data), (std::pair{320, 240}));
    }
}

namespace {

// A grey picture of 64x48 with one coloured square.
std::vector<std::uint8_t> pictureWithSquare(int x, int y, std::uint8_t red) {
    // The fill value 90 goes to all four bytes of a pixel. The square covers x to x + 5 and y to y
    // + 5, so callers must keep x at most 58 and y at most 42.
    std::vector<std::uint8_t> pixels(64 * 48 * 4, 90);
    for (int row = y; row < y + 6; ++row) {
        for (int column = x; column < x + 6; ++column) {
            std::uint8_t* p = pixels.data() + (row * 64 + column) * 4;
            p[0] = 20;
            p[1] = 200;
            p[2] = red;
        }
    }
    return pixels;
}

// The view borrows the vector's memory, so the vector must outlive it.
BgraFrameView viewOf(const std::vector<std::uint8_t>& pixels, std::uint64_t n) {
    return BgraFrameView{pixels.data(), 64, 48, 64 * 4, n * 33'333, n};
}

}  // namespace

TEST(MediaVideoEncoder, OnlyTheChangedRectanglesOfAKnownFrameAreConverted) {
    const auto first = pictureWithSquare(10, 10, 30);
    const auto second = pictureWithSquare(31, 21, 250);  // differs from `first` only in the two squares
    // The first rectangle is where the old square turns back to grey, the second where the new one
    // appears. Its odd origin (31, 21) shares 2x2 chroma blocks with pixels outside the rectangle,
    // so converting it alone must still give the right chroma there.
    const PixelRect changed[] = {{10, 10, 6, 6}, {31, 21, 6, 6}};

    VideoEncoderConfig config;
    config.width = 64;
    config.height = 48;
    config.framesPerSecond = 30;
    // A fresh encoder per call gives each variant the same history of one frame, so differing
    // bytes can come only from how the second view was read.
    auto secondFrameOf = [&](BgraFrameView view) {
        VideoEncoder encoder(config, noHardware());
        encoder.encode(viewOf(first, 1), false);
        return encoder.encode(view, false).data;
    };
    const auto whole = secondFrameOf(viewOf(second, 2));

    BgraFrameView withChanges = viewOf(second, 2);
    withChanges.changedSince = 1;
    withChanges.changedRects = changed;
    withChanges.changedRectCount = 2;
    EXPECT_EQ(secondFrameOf(withChanges), whole) << "converting the changes gave another picture";

    // Changes relative to a frame the encoder never read: the whole frame.
    BgraFrameView unknownBase = withChanges;
    // With zero rectangles, trusting the unknown base would repeat the first picture; equality
    // with `whole` proves that all pixels were read.
    unknownBase.changedSince = 7;
    unknownBase.changedRectCount = 0;
    EXPECT_EQ(secondFrameOf(unknownBase), whole);

    // The rectangles are all that is read: a frame claiming no change
    // encodes the first picture again, not the second.
    BgraFrameView claimsNothing = withChanges;
    claimsNothing.changedRectCount = 0;
    EXPECT_NE(secondFrameOf(claimsNothing), whole);
}
