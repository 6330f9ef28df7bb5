/*
 * Pins down the values of the media enums, configurations and errors: raw strings, display names,
 * default settings and equality. Each raw string must lead back to its enum value, and near misses
 * must give no value.
 */
#include <gtest/gtest.h>

#include "DidadivuMedia/AudioCodec.h"
#include "DidadivuMedia/AudioEncoderConfig.h"
#include "DidadivuMedia/DidadivuMediaError.h"
#include "DidadivuMedia/VideoCodec.h"
#include "DidadivuMedia/VideoConfig.h"
#include "DidadivuMedia/VideoEncoderConfig.h"
#include "DidadivuMedia/VideoQualityMode.h"

using namespace DidadivuMedia;

TEST(MediaTypes, QualityModesMatchTheirTableAndRoundTrip) {
    struct Row {
        VideoQualityMode mode;
        const char* raw;
        const char* display;
        int width, height, fps;
        long long bitrate;
    };
    // \xC2\xB7 is the middle dot in UTF-8. The space after it is needed to end the hex escape,
    // which would otherwise take in the digits that follow.
    const Row rows[] = {
        {VideoQualityMode::p720p30, "720p30", "720p \xC2\xB7 30 fps", 1280, 720, 30, 4000000},
        {VideoQualityMode::p1080p30, "1080p30", "1080p \xC2\xB7 30 fps", 1920, 1080, 30, 8000000},
        {VideoQualityMode::p1080p60, "1080p60", "1080p \xC2\xB7 60 fps", 1920, 1080, 60, 12000000},
    };
    // The sizes must agree before the loop, which uses one index for both lists. This also makes
    // the order of the modes part of the contract.
    ASSERT_EQ(allVideoQualityModes.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const auto& r = rows[i];
        SCOPED_TRACE(r.raw);
        EXPECT_EQ(allVideoQualityModes[i], r.mode);
        EXPECT_EQ(rawValue(r.mode), r.raw);
        EXPECT_EQ(id(r.mode), r.raw);
        EXPECT_EQ(displayName(r.mode), r.display);
        EXPECT_EQ(width(r.mode), r.width);
        EXPECT_EQ(height(r.mode), r.height);
        EXPECT_EQ(framesPerSecond(r.mode), r.fps);
        EXPECT_EQ(targetBitrateBps(r.mode), r.bitrate);
        EXPECT_EQ(videoQualityModeFromRawValue(r.raw), r.mode);
    }
}

TEST(MediaTypes, CodecsRoundTripInOrder) {
    // An assertion, since the lines below index the list directly.
    ASSERT_EQ(allVideoCodecs.size(), 2u);
    EXPECT_EQ(allVideoCodecs[0], VideoCodec::h264);
    EXPECT_EQ(allVideoCodecs[1], VideoCodec::hevc);
    EXPECT_EQ(displayName(VideoCodec::h264), "H.264 Annex-B");
    EXPECT_EQ(displayName(VideoCodec::hevc), "HEVC Annex-B");
    for (auto c : allVideoCodecs) EXPECT_EQ(videoCodecFromRawValue(rawValue(c)), c);
    ASSERT_EQ(allAudioCodecs.size(), 2u);
    EXPECT_EQ(rawValue(allAudioCodecs[0]), "aac");
    EXPECT_EQ(rawValue(allAudioCodecs[1]), "opus");
    for (auto c : allAudioCodecs) EXPECT_EQ(audioCodecFromRawValue(rawValue(c)), c);
}

TEST(MediaTypes, RawValueMatchIsExact) {
    // These differ from a valid string by case, by a space at either end, by a missing frame rate
    // or by the enumerator's leading p.
    for (const char* text : {"720P30", " 720p30", "720p30 ", "", "1080p", "p720p30"}) {
        EXPECT_FALSE(videoQualityModeFromRawValue(text)) << '"' << text << '"';
    }
    // Neither another common name for the codec nor its display name is accepted.
    for (const char* text : {"H264", "HEVC", "h265", "", "H.264 Annex-B"}) {
        EXPECT_FALSE(videoCodecFromRawValue(text)) << '"' << text << '"';
    }
    for (const char* text : {"AAC", "Opus", ""}) EXPECT_FALSE(audioCodecFromRawValue(text)) << '"' << text << '"';
}

TEST(MediaTypes, ConfigurationsAndDefaults) {
    // Size, frame rate and bit rate come from the quality mode, while the codec and the 5 are
    // carried over from the VideoConfig.
    const VideoEncoderConfig expected{1920, 1080, 60, 12000000, 5, VideoCodec::hevc};
    EXPECT_EQ((VideoConfig{VideoQualityMode::p1080p60, VideoCodec::hevc, 5}.encoderConfig()), expected);

    const auto def = VideoEncoderConfig::defaultConfig();
    EXPECT_EQ(def, (VideoEncoderConfig{1280, 720, 30, 4000000, 2, VideoCodec::h264}));
    EXPECT_EQ(VideoConfig::defaultConfig().encoderConfig(), def);
    // with() returns a changed copy. Putting the old codec back must make it equal to def again,
    // which shows that no other field was touched.
    auto hevc = def.with(VideoCodec::hevc);
    EXPECT_EQ(hevc.codec, VideoCodec::hevc);
    hevc.codec = VideoCodec::h264;
    EXPECT_EQ(hevc, def);

    EXPECT_EQ(AudioEncoderConfig::defaultConfig(), (AudioEncoderConfig{48000.0, 2, 96000, AudioCodec::aac}));
}

TEST(MediaTypes, ErrorsCompareByCaseAndPayload) {
    using E = DidadivuMediaError;
    EXPECT_EQ(E::encodeFailed(-5), E::encodeFailed(-5));
    EXPECT_FALSE(E::encodeFailed(-5) == E::encodeFailed(-6));
    // Equal payloads are not enough: the error case has to match too.
    EXPECT_FALSE(E::encodeFailed(-5) == E::encoderCreationFailed(-5));
    EXPECT_EQ(E::encoderPropertyFailed("AverageBitRate", -22), E::encoderPropertyFailed("AverageBitRate", -22));
    EXPECT_FALSE(E::encoderPropertyFailed("AverageBitRate", -22) == E::encoderPropertyFailed("DataRateLimits", -22));
    EXPECT_FALSE(E::audioEncodeFailed("a") == E::audioEncodeFailed("b"));
    EXPECT_EQ(E::emptyAccessUnit(), E::emptyAccessUnit());
    // The text is the case name with its payload in parentheses, strings quoted and numbers bare.
    // A case without payload has no parentheses, as the next check shows.
    EXPECT_STREQ(E::encoderPropertyFailed("AverageBitRate", -22).what(),
                 "encoderPropertyFailed(\"AverageBitRate\", -22)");
    EXPECT_STREQ(E::encodeTimedOut().what(), "encodeTimedOut");
}
