#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "Support/PcmAudioBuffer.h"

namespace Platform {

struct AudioRecordingFormat {
    std::int32_t sampleRate = 48000;
    std::int32_t channels = 2;
};

// An open recording. Destroying it closes the stream; once the destructor
// has returned the data handler is not called again. It must not be
// destroyed from inside its own data handler.
class AudioRecording {
public:
    virtual ~AudioRecording() = default;
};

// Records what local playback plays: the monitor of the sink that playback
// goes to, following that sink when the default changes.
class AudioRecorder {
public:
    // Called on the recorder's own thread for every chunk it reads; it must
    // return quickly.
    using DataHandler = std::function<void(Support::PcmAudioBuffer chunk)>;

    virtual ~AudioRecorder() = default;
    // Throws AudioServiceError when the stream cannot be opened.
    virtual std::unique_ptr<AudioRecording> open(const AudioRecordingFormat& format, DataHandler handler) = 0;
};

}  // namespace Platform
