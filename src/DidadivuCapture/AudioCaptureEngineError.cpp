#include "DidadivuCapture/AudioCaptureEngineError.h"

#include <utility>

namespace DidadivuCapture {

namespace {

const char* kindName(AudioCaptureEngineError::Kind kind) {
    using K = AudioCaptureEngineError::Kind;
    switch (kind) {
    case K::screenRecordingPermissionDenied: return "screenRecordingPermissionDenied";
    case K::noDisplayAvailable: return "noDisplayAvailable";
    case K::alreadyRunning: return "alreadyRunning";
    case K::audioServiceUnavailable: return "audioServiceUnavailable";
    }
    return "AudioCaptureEngineError";
}

}  // namespace

AudioCaptureEngineError::AudioCaptureEngineError(Kind kind, std::string detail)
    : kind_(kind), detail_(std::move(detail)), text_(kindName(kind)) {
    if (!detail_.empty()) text_ += "(\"" + detail_ + "\")";
}

}  // namespace DidadivuCapture
