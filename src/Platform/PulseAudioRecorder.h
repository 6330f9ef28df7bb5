#pragma once

#include "Platform/AudioRecorder.h"
#include "Platform/PulseAudioContext.h"

namespace Platform {

// AudioRecorder on the PulseAudio client API: each recording has its own
// connection and records 32-bit float from the monitor of the default sink,
// moving to the new default sink's monitor whenever the default changes.
// A null-sink monitor delivers its first data about 2 s after opening.
class PulseAudioRecorder final : public AudioRecorder {
public:
    explicit PulseAudioRecorder(PulseAudioServer server = {});

    std::unique_ptr<AudioRecording> open(const AudioRecordingFormat& format, DataHandler handler) override;

private:
    PulseAudioServer server_;
};

}  // namespace Platform
