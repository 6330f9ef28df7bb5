/*
 * Turns the raw numbers and codec name of a settings command into a checked value, which can then
 * be laid over an existing configuration and reported as an event line. A command obtained from
 * validated() needs no further range checks.
 */
#include "DidadivuHost/media/VideoConfigCommand.h"

#include "DidadivuDiagnostics/HostEvents.h"
#include "DidadivuHost/media/VideoConfigFitting.h"

namespace DidadivuHost::Media {

namespace Events = DidadivuDiagnostics::HostEvents;

std::optional<VideoConfigCommand> VideoConfigCommand::validated(const std::string& codec, std::int64_t width,
                                                                std::int64_t height, std::int64_t fps,
                                                                std::int64_t bitrateBps) {
    if (!VideoConfigFitting::isAcceptedRequest(width, height, fps, bitrateBps)) return std::nullopt;
    VideoConfigCommand command;
    // The match is case sensitive: "HEVC" yields nothing, just like a number out of range.
    if (codec == "h264") {
        command.codec = DidadivuMedia::VideoCodec::h264;
    } else if (codec == "hevc") {
        command.codec = DidadivuMedia::VideoCodec::hevc;
    } else {
        return std::nullopt;
    }
    // These casts cannot lose anything, because isAcceptedRequest has bounded the values by 7680,
    // 4320 and 120. The bit rate has no upper bound there and stays 64 bits wide.
    command.width = static_cast<std::int32_t>(width);
    command.height = static_cast<std::int32_t>(height);
    command.framesPerSecond = static_cast<std::int32_t>(fps);
    command.bitrateBps = bitrateBps;
    return command;
}

DidadivuMedia::VideoEncoderConfig VideoConfigCommand::appliedTo(const DidadivuMedia::VideoEncoderConfig& base) const {
    DidadivuMedia::VideoEncoderConfig config = base;
    config.width = width;
    config.height = height;
    config.framesPerSecond = framesPerSecond;
    config.targetBitrateBps = bitrateBps;
    config.codec = codec;
    return config;
}

DidadivuDiagnostics::EventLine VideoConfigCommand::changedLine() const {
    // Names the codec stored in this object, which VideoConfiguration::applyCommand replaces in
    // its copy before asking for the line.
    return Events::videoConfigChanged(codec == DidadivuMedia::VideoCodec::hevc ? "hevc" : "h264", width, height,
                                      framesPerSecond, bitrateBps);
}

DidadivuDiagnostics::EventLine VideoConfigCommand::refusedLine() { return Events::videoConfigChangeFailed(); }

}  // namespace DidadivuHost::Media
