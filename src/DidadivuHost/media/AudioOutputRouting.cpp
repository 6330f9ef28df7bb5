/*
 * Builds the mute and restore callbacks for a sound server or for a given routing object.
 */
#include "DidadivuHost/media/AudioOutputRouting.h"

#include <utility>

namespace DidadivuHost::Media {

namespace Mute = DidadivuCapture::SystemAudioMute;

AudioOutputRouting AudioOutputRouting::pulseAudio(Platform::PulseAudioServer server) {
    // Both callbacks share this one constant copy, which lives until the last of them is
    // destroyed.
    auto shared = std::make_shared<const Platform::PulseAudioServer>(std::move(server));
    return {[shared] { return Mute::mute(*shared); },
            [shared](const State& previous) { Mute::restore(previous, *shared); }};
}

AudioOutputRouting AudioOutputRouting::over(std::shared_ptr<Platform::AudioRouting> routing) {
    return {[routing] { return Mute::mute(*routing); },
            [routing](const State& previous) { Mute::restore(*routing, previous); }};
}

}  // namespace DidadivuHost::Media
