/*
 * Gives each error kind a fixed name. The names are string literals, so what() allocates nothing
 * and its result outlives the error object.
 */
#include "DidadivuCapture/ScreenCaptureEngineError.h"

namespace DidadivuCapture {

const char* ScreenCaptureEngineError::what() const noexcept {
    switch (kind_) {
    case Kind::screenRecordingPermissionDenied: return "screenRecordingPermissionDenied";
    case Kind::noDisplayAvailable: return "noDisplayAvailable";
    case Kind::alreadyRunning: return "alreadyRunning";
    }
    return "ScreenCaptureEngineError";
}

}  // namespace DidadivuCapture
