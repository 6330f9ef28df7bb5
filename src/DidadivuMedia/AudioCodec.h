#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace DidadivuMedia {

// The audio codec a configuration names. Only AAC is ever produced.
enum class AudioCodec { aac, opus };

inline constexpr std::array<AudioCodec, 2> allAudioCodecs{AudioCodec::aac, AudioCodec::opus};

std::string_view rawValue(AudioCodec codec);
std::optional<AudioCodec> audioCodecFromRawValue(std::string_view raw);

}  // namespace DidadivuMedia
