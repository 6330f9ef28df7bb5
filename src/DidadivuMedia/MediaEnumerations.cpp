/*
 * Translates codecs and quality modes to their texts and figures, and texts back to values. The
 * mode functions share one table, read through row. The codec parsers try each listed codec and
 * compare its rawValue, so both directions use the same spelling. Matching is exact, including
 * case, and an unknown text gives no value.
 */
#include "DidadivuMedia/AudioCodec.h"
#include "DidadivuMedia/VideoCodec.h"
#include "DidadivuMedia/VideoQualityMode.h"

namespace DidadivuMedia {

namespace {

// The views point at string literals, so what the accessors return stays valid for the whole run.
struct ModeRow {
    VideoQualityMode mode;
    std::string_view raw;
    std::string_view display;
    std::int32_t width;
    std::int32_t height;
    std::int32_t fps;
    std::int64_t bitrate;
};

// A mode without a row here cannot be parsed, and its accessors return the figures of the first
// row.
constexpr std::array<ModeRow, 3> modeRows{{
    {VideoQualityMode::p720p30, "720p30", "720p \u00B7 30 fps", 1280, 720, 30, 4'000'000},
    {VideoQualityMode::p1080p30, "1080p30", "1080p \u00B7 30 fps", 1920, 1080, 30, 8'000'000},
    {VideoQualityMode::p1080p60, "1080p60", "1080p \u00B7 60 fps", 1920, 1080, 60, 12'000'000},
}};

const ModeRow& row(VideoQualityMode mode) {
    for (const auto& r : modeRows) {
        if (r.mode == mode) return r;
    }
    // Reached only for a value that has no row; it then reads as 720p30.
    return modeRows[0];
}

}  // namespace

std::string_view rawValue(VideoCodec codec) { return codec == VideoCodec::hevc ? "hevc" : "h264"; }

std::string_view displayName(VideoCodec codec) { return codec == VideoCodec::hevc ? "HEVC Annex-B" : "H.264 Annex-B"; }

std::optional<VideoCodec> videoCodecFromRawValue(std::string_view raw) {
    // Only codecs listed in allVideoCodecs can be found.
    for (auto codec : allVideoCodecs) {
        if (rawValue(codec) == raw) return codec;
    }
    return std::nullopt;
}

std::string_view rawValue(VideoQualityMode mode) { return row(mode).raw; }
std::string_view displayName(VideoQualityMode mode) { return row(mode).display; }
std::int32_t width(VideoQualityMode mode) { return row(mode).width; }
std::int32_t height(VideoQualityMode mode) { return row(mode).height; }
std::int32_t framesPerSecond(VideoQualityMode mode) { return row(mode).fps; }
std::int64_t targetBitrateBps(VideoQualityMode mode) { return row(mode).bitrate; }

std::optional<VideoQualityMode> videoQualityModeFromRawValue(std::string_view raw) {
    for (const auto& r : modeRows) {
        if (r.raw == raw) return r.mode;
    }
    return std::nullopt;
}

// Any value other than opus reads as "aac", so a further codec needs its own branch here as well
// as a place in allAudioCodecs.
std::string_view rawValue(AudioCodec codec) { return codec == AudioCodec::opus ? "opus" : "aac"; }

std::optional<AudioCodec> audioCodecFromRawValue(std::string_view raw) {
    for (auto codec : allAudioCodecs) {
        if (rawValue(codec) == raw) return codec;
    }
    return std::nullopt;
}

}  // namespace DidadivuMedia
