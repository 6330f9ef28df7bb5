#pragma once

#include <memory>

#include "Platform/AudioRouting.h"
#include "Platform/PulseAudioContext.h"

namespace Platform {

// AudioRouting on the PulseAudio client API (also served by PipeWire's
// pulse server). The constructor connects and throws AudioServiceError when
// the server cannot be reached.
class PulseAudioRouting final : public AudioRouting {
public:
    explicit PulseAudioRouting(const PulseAudioServer& server = {});

    std::string defaultSinkName() override;
    std::vector<AudioSinkInfo> sinks() override;
    std::vector<AudioPlaybackStream> playbackStreams() override;
    std::uint32_t loadNullSink(const NullSinkRequest& request) override;
    void unloadModule(std::uint32_t module) override;
    void setDefaultSink(const std::string& sinkName) override;
    void moveStream(std::uint32_t stream, const std::string& sinkName) override;

    // The module argument text for a null sink; throws invalidArgument for
    // names or properties that could change the argument's meaning.
    static std::string nullSinkArguments(const NullSinkRequest& request);

private:
    void runSuccessOperation(const char* what, const std::function<pa_operation*(void*)>& start);

    std::unique_ptr<PulseAudioContext> context_;
};

}  // namespace Platform
