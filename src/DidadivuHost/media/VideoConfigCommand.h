#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "DidadivuDiagnostics/EventLine.h"
#include "DidadivuMedia/VideoCodec.h"
#include "DidadivuMedia/VideoEncoderConfig.h"

namespace DidadivuHost::Media {

// The application's setVideoConfig command once its values passed the
// checks: width 2...7680, height 2...4320, 1...120 frames per second, a bit
// rate of at least 1 and the codec exactly "h264" or "hevc".
struct VideoConfigCommand {
    DidadivuMedia::VideoCodec codec = DidadivuMedia::VideoCodec::h264;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t framesPerSecond = 0;
    std::int64_t bitrateBps = 0;

    // Nothing when any value is outside its range.
    static std::optional<VideoConfigCommand> validated(const std::string& codec, std::int64_t width,
                                                       std::int64_t height, std::int64_t fps, std::int64_t bitrateBps);

    // `base` with the command's size, frame rate, bit rate and codec; the
    // keyframe interval stays.
    DidadivuMedia::VideoEncoderConfig appliedTo(const DidadivuMedia::VideoEncoderConfig& base) const;

    // "didadivu_video_config_changed" with the command's values.
    DidadivuDiagnostics::EventLine changedLine() const;
    // "didadivu_video_config_change_failed".
    static DidadivuDiagnostics::EventLine refusedLine();

    friend bool operator==(const VideoConfigCommand&, const VideoConfigCommand&) = default;
};

}  // namespace DidadivuHost::Media
