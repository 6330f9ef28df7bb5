/*
 * Turns a sound server failure into an exception whose what() text is built once, in the
 * constructor.
 */
#include "Platform/AudioServiceError.h"

#include <utility>

namespace Platform {

namespace {

const char* kindText(AudioServiceError::Kind kind) {
    using K = AudioServiceError::Kind;
    switch (kind) {
    case K::connectionFailed: return "sound server connection failed";
    case K::operationFailed: return "sound server operation failed";
    case K::streamFailed: return "sound stream failed";
    case K::noSource: return "no audio output to record from";
    case K::invalidArgument: return "invalid sound server argument";
    case K::timedOut: return "sound server did not answer in time";
    }
    return "sound server error";
}

}  // namespace

// detail has been moved from by the time the body runs, so the body reads detail_. An empty detail
// leaves the kind's text alone; streamFailed with "x" gives "sound stream failed: x".
AudioServiceError::AudioServiceError(Kind kind, std::string detail)
    : kind_(kind), detail_(std::move(detail)), text_(kindText(kind)) {
    if (!detail_.empty()) text_ += ": " + detail_;
}

}  // namespace Platform
