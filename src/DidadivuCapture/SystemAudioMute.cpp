#include "DidadivuCapture/SystemAudioMute.h"

#include <exception>

#include "Platform/PulseAudioRouting.h"

namespace DidadivuCapture::SystemAudioMute {

namespace {

const Platform::AudioSinkInfo* findSink(const std::vector<Platform::AudioSinkInfo>& sinks, const std::string& name) {
    for (const auto& sink : sinks) {
        if (sink.name == name) return &sink;
    }
    return nullptr;
}

// The sink playback returns to: `preferred` when it still exists, else the
// current default, else any sink that is not the capture sink; empty when
// there is none.
std::string returnSink(Platform::AudioRouting& routing, const std::vector<Platform::AudioSinkInfo>& sinks,
                       const std::string& preferred) {
    const auto usable = [&](const std::string& name) {
        return !name.empty() && name != captureSinkName && findSink(sinks, name) != nullptr;
    };
    if (usable(preferred)) return preferred;
    try {
        const std::string current = routing.defaultSinkName();
        if (usable(current)) return current;
    } catch (const std::exception&) {
    }
    for (const auto& sink : sinks) {
        if (sink.name != captureSinkName) return sink.name;
    }
    return {};
}

// Sends playback back to `target` and unloads the capture sink. Every step
// is tried even when an earlier one failed, so that as much as possible is
// put back.
void tearDown(Platform::AudioRouting& routing, const Platform::AudioSinkInfo* capture, const std::string& target) {
    if (!target.empty()) {
        try {
            routing.setDefaultSink(target);
        } catch (const std::exception&) {
        }
    }
    if (!capture) return;
    if (!target.empty()) {
        std::vector<Platform::AudioPlaybackStream> streams;
        try {
            streams = routing.playbackStreams();
        } catch (const std::exception&) {
        }
        for (const auto& stream : streams) {
            if (stream.sink != capture->index) continue;
            try {
                routing.moveStream(stream.index, target);
            } catch (const std::exception&) {
            }
        }
    }
    if (capture->ownerModule != Platform::noAudioModule) {
        // Unloading also moves any stream still left on the sink.
        try {
            routing.unloadModule(capture->ownerModule);
        } catch (const std::exception&) {
        }
    }
}

// A capture sink left behind by a run that never restored: send playback
// back where that run found it and remove the sink.
void repairLeftoverSink(Platform::AudioRouting& routing) {
    const auto sinks = routing.sinks();
    for (const auto& sink : sinks) {
        if (sink.name != captureSinkName) continue;
        const auto hint = sink.properties.find(previousSinkProperty);
        const std::string target =
            returnSink(routing, sinks, hint != sink.properties.end() ? hint->second : std::string());
        tearDown(routing, &sink, target);
    }
}

bool isPlainName(const std::string& name) {
    for (char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '_' || c == '-' || c == ':' || c == '@' || c == '+';
        if (!plain) return false;
    }
    return !name.empty();
}

}  // namespace

std::optional<SystemAudioMuteState> mute(Platform::AudioRouting& routing) {
    std::string previous;
    std::uint32_t module = Platform::noAudioModule;
    try {
        repairLeftoverSink(routing);
        previous = routing.defaultSinkName();
        // Without a previous sink to return to, the output stays as it is.
        if (previous.empty() || previous == captureSinkName) return std::nullopt;
        Platform::NullSinkRequest request{captureSinkName, "Didadivu capture", {}};
        if (isPlainName(previous)) request.properties[previousSinkProperty] = previous;
        module = routing.loadNullSink(request);
        routing.setDefaultSink(captureSinkName);
    } catch (const std::exception&) {
        if (module != Platform::noAudioModule) {
            try {
                routing.unloadModule(module);
            } catch (const std::exception&) {
            }
        }
        return std::nullopt;
    }
    // From here on the caller holds a state to restore; a stream that does
    // not move keeps playing where it is.
    try {
        const auto sinks = routing.sinks();
        const auto* capture = findSink(sinks, captureSinkName);
        for (const auto& stream : routing.playbackStreams()) {
            if (capture && stream.sink == capture->index) continue;
            try {
                routing.moveStream(stream.index, captureSinkName);
            } catch (const std::exception&) {
            }
        }
    } catch (const std::exception&) {
    }
    return SystemAudioMuteState{previous};
}

void restore(Platform::AudioRouting& routing, const std::optional<SystemAudioMuteState>& previous) {
    if (!previous) return;
    try {
        const auto sinks = routing.sinks();
        const std::string target = returnSink(routing, sinks, previous->previousSink);
        bool tornDown = false;
        for (const auto& sink : sinks) {
            if (sink.name != captureSinkName) continue;
            tearDown(routing, &sink, target);
            tornDown = true;
        }
        if (!tornDown) tearDown(routing, nullptr, target);
    } catch (const std::exception&) {
    }
}

std::optional<SystemAudioMuteState> mute(const Platform::PulseAudioServer& server) {
    try {
        Platform::PulseAudioRouting routing(server);
        return mute(routing);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void restore(const std::optional<SystemAudioMuteState>& previous, const Platform::PulseAudioServer& server) {
    if (!previous) return;
    try {
        Platform::PulseAudioRouting routing(server);
        restore(routing, previous);
    } catch (const std::exception&) {
    }
}

void repairLeftover(Platform::AudioRouting& routing) {
    try {
        repairLeftoverSink(routing);
    } catch (const std::exception&) {
    }
}

void repairLeftover(const Platform::PulseAudioServer& server) {
    try {
        Platform::PulseAudioRouting routing(server);
        repairLeftoverSink(routing);
    } catch (const std::exception&) {
    }
}

}  // namespace DidadivuCapture::SystemAudioMute
