/*
 * Checks when EncodableCodecCache answers HEVC and how often it runs its probe to find out. The
 * probe is passed in as a lambda that records what it was asked and returns a chosen outcome, so
 * no real encoder is needed. The recorded calls matter as much as the answers, because they show
 * which answers came from the cache.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "DidadivuMedia/EncodableCodecCache.h"

namespace DidadivuMedia {
namespace {

// The remaining fields keep their defaults, so comparing a probed configuration with sized() also
// shows that those fields reached the probe unchanged.
VideoEncoderConfig sized(int width, int height, VideoCodec codec = VideoCodec::hevc) {
    VideoEncoderConfig config;
    config.width = width;
    config.height = height;
    config.codec = codec;
    return config;
}

TEST(EncodableCodecCache, HevcOnlyWhereTheHevcEncoderOpens) {
    struct Case {
        const char* name;
        HevcProbeOutcome outcome;
        VideoCodec codec;
    };
    const std::vector<Case> cases = {
        {"no device", HevcProbeOutcome::noDevice, VideoCodec::h264},
        {"device without HEVC", HevcProbeOutcome::deviceWithoutHevc, VideoCodec::h264},
        {"HEVC encoder opens", HevcProbeOutcome::encoderOpens, VideoCodec::hevc},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<VideoEncoderConfig> probed;
        EncodableCodecCache cache([&](const VideoEncoderConfig& config) {
            probed.push_back(config);
            return c.outcome;
        });
        EXPECT_EQ(cache.encodableCodec(sized(1920, 1080)), c.codec);
        ASSERT_EQ(probed.size(), 1u);
        EXPECT_EQ(probed[0], sized(1920, 1080));
        // H.264 is asked for: nothing to try.
        EXPECT_EQ(cache.encodableCodec(sized(1920, 1080, VideoCodec::h264)), VideoCodec::h264);
        // Still one probe: the H.264 request was answered without calling it.
        EXPECT_EQ(probed.size(), 1u);
    }
}

TEST(EncodableCodecCache, TheEncoderIsTriedOncePerEncodedSize) {
    std::vector<std::pair<int, int>> probed;
    // A hardware encoder that takes sizes up to 4096 wide.
    EncodableCodecCache cache([&](const VideoEncoderConfig& config) {
        probed.emplace_back(config.width, config.height);
        return config.width <= 4096 ? HevcProbeOutcome::encoderOpens : HevcProbeOutcome::deviceWithoutHevc;
    });
    struct Ask {
        int width, height;
        VideoCodec codec;
    };
    const std::vector<Ask> asks = {
        {1920, 1080, VideoCodec::hevc}, {1920, 1080, VideoCodec::hevc},
        {1921, 1081, VideoCodec::hevc},  // the encoder drops the odd column and row
        {5760, 1080, VideoCodec::h264}, {5760, 1080, VideoCodec::h264},
        {1280, 720, VideoCodec::hevc},
    };
    for (const Ask& ask : asks) {
        SCOPED_TRACE(std::to_string(ask.width) + "x" + std::to_string(ask.height));
        // The argument is always an HEVC request; ask.codec is the answer expected back.
        EXPECT_EQ(cache.encodableCodec(sized(ask.width, ask.height)), ask.codec);
    }
    // Six questions lead to three probes. 1921x1081 shares the entry of 1920x1080, and the refusal
    // for 5760x1080 is remembered just like a success.
    EXPECT_EQ(probed, (std::vector<std::pair<int, int>>{{1920, 1080}, {5760, 1080}, {1280, 720}}));
}

}  // namespace
}  // namespace DidadivuMedia
