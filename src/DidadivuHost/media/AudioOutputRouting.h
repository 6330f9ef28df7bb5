#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "DidadivuCapture/SystemAudioMute.h"
#include "Platform/AudioRouting.h"
#include "Platform/PulseAudioContext.h"

namespace DidadivuHost::Media {

// Silencing local playback while audio streams, and putting it back: the
// two halves of SystemAudioMute, on the sound server the host uses. Neither
// throws.
struct AudioOutputRouting {
    using State = std::optional<DidadivuCapture::SystemAudioMuteState>;

    // Routes playback to the capture sink; returns what restore() needs
    // (nothing when the routing could not be changed).
    std::function<State()> mute;
    // Routes playback back; nothing does nothing.
    std::function<void(const State&)> restore;

    // A fresh connection to `server` for each call (the default server when
    // left out), so a restarted sound server is found again.
    static AudioOutputRouting pulseAudio(Platform::PulseAudioServer server = {});
    // Through one routing object (a fake in tests). Calls are serialized by
    // the owner.
    static AudioOutputRouting over(std::shared_ptr<Platform::AudioRouting> routing);
};

}  // namespace DidadivuHost::Media
