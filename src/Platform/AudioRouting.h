#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace Platform {

inline constexpr std::uint32_t noAudioModule = std::numeric_limits<std::uint32_t>::max();

// An output device of the sound server.
struct AudioSinkInfo {
    std::uint32_t index = 0;
    std::string name;
    // The server module that created the sink, noAudioModule when none.
    std::uint32_t ownerModule = noAudioModule;
    std::map<std::string, std::string> properties;

    friend bool operator==(const AudioSinkInfo&, const AudioSinkInfo&) = default;
};

// A stream that currently plays to a sink.
struct AudioPlaybackStream {
    std::uint32_t index = 0;
    std::uint32_t sink = 0;

    friend bool operator==(const AudioPlaybackStream&, const AudioPlaybackStream&) = default;
};

// A sink that discards what it plays; its monitor carries the sound.
struct NullSinkRequest {
    std::string sinkName;
    std::string description;
    // Stored as sink properties; keys and values may hold letters, digits,
    // blanks and "._:@+-" only.
    std::map<std::string, std::string> properties;
};

// Where local playback goes. Every operation throws AudioServiceError when
// the server refuses it or cannot be reached.
class AudioRouting {
public:
    virtual ~AudioRouting() = default;

    // Name of the default sink, empty when the server has none.
    virtual std::string defaultSinkName() = 0;
    virtual std::vector<AudioSinkInfo> sinks() = 0;
    virtual std::vector<AudioPlaybackStream> playbackStreams() = 0;
    // Loads a null sink and returns the index of its module.
    virtual std::uint32_t loadNullSink(const NullSinkRequest& request) = 0;
    virtual void unloadModule(std::uint32_t module) = 0;
    virtual void setDefaultSink(const std::string& sinkName) = 0;
    virtual void moveStream(std::uint32_t stream, const std::string& sinkName) = 0;
};

}  // namespace Platform
