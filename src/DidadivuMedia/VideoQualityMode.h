#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace DidadivuMedia {

// The video quality setting: resolution, frame rate and bit rate together.
enum class VideoQualityMode { p720p30, p1080p30, p1080p60 };

inline constexpr std::array<VideoQualityMode, 3> allVideoQualityModes{
    VideoQualityMode::p720p30, VideoQualityMode::p1080p30, VideoQualityMode::p1080p60};

std::string_view rawValue(VideoQualityMode mode);
// A mode is identified by its raw value.
inline std::string_view id(VideoQualityMode mode) { return rawValue(mode); }
std::string_view displayName(VideoQualityMode mode);
std::int32_t width(VideoQualityMode mode);
std::int32_t height(VideoQualityMode mode);
std::int32_t framesPerSecond(VideoQualityMode mode);
std::int64_t targetBitrateBps(VideoQualityMode mode);
std::optional<VideoQualityMode> videoQualityModeFromRawValue(std::string_view raw);

}  // namespace DidadivuMedia
