#pragma once

#include <optional>
#include <string>

#include "Platform/AudioRouting.h"
#include "Platform/PulseAudioContext.h"

namespace DidadivuCapture {

// What SystemAudioMute::mute found before it silenced the output: the sink
// that local playback went to.
struct SystemAudioMuteState {
    std::string previousSink;

    friend bool operator==(const SystemAudioMuteState&, const SystemAudioMuteState&) = default;
};

// Silences local playback while audio streams to a client. Muting a sink
// would silence its monitor too, so instead playback is routed to a null
// sink that we load ("didadivu_capture"), whose monitor the capture engine
// records. Neither function throws; a sound-server failure changes nothing
// further, and a leftover capture sink (from a run that ended without
// restoring) is repaired at the next mute.
namespace SystemAudioMute {

inline constexpr const char* captureSinkName = "didadivu_capture";
// Property of the capture sink that names the sink to return to, so that a
// leftover sink can be repaired.
inline constexpr const char* previousSinkProperty = "didadivu.previous_sink";

// Repairs a leftover capture sink, loads a new one, makes it the default
// and moves every playing stream to it. Returns the previous default sink,
// or nothing when it could not be read or the capture sink could not be
// set up; in that case the routing is left as it was.
std::optional<SystemAudioMuteState> mute(Platform::AudioRouting& routing);
// Moves the streams of the capture sink back to the previous sink (or to
// the current default when that sink is gone), makes it the default and
// unloads the capture sink. Nothing does nothing.
void restore(Platform::AudioRouting& routing, const std::optional<SystemAudioMuteState>& previous);

// The same on the PulseAudio server `server` (the default server when left
// out); a server that cannot be reached gives nothing and changes nothing.
std::optional<SystemAudioMuteState> mute(const Platform::PulseAudioServer& server = {});
void restore(const std::optional<SystemAudioMuteState>& previous, const Platform::PulseAudioServer& server = {});

// Puts playback back where it belongs when a capture sink was left behind by
// a run that ended without restoring (the host was killed). Does nothing when
// there is none; never throws. The host calls it once at start-up.
void repairLeftover(Platform::AudioRouting& routing);
void repairLeftover(const Platform::PulseAudioServer& server = {});

}  // namespace SystemAudioMute

}  // namespace DidadivuCapture
