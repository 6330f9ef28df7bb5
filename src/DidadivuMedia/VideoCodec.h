#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace DidadivuMedia {

// The video codec a client or the user asks for.
enum class VideoCodec { h264, hevc };

inline constexpr std::array<VideoCodec, 2> allVideoCodecs{VideoCodec::h264, VideoCodec::hevc};

std::string_view rawValue(VideoCodec codec);
std::string_view displayName(VideoCodec codec);
// Exact, case-sensitive match of a raw value; anything else gives nothing.
std::optional<VideoCodec> videoCodecFromRawValue(std::string_view raw);

}  // namespace DidadivuMedia
