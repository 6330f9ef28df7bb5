#pragma once

#include <exception>
#include <string>

namespace DidadivuCapture {

// Why an audio capture engine could not start. `audioServiceUnavailable`
// carries the sound server's own account of the failure.
class AudioCaptureEngineError : public std::exception {
public:
    enum class Kind { screenRecordingPermissionDenied, noDisplayAvailable, alreadyRunning, audioServiceUnavailable };

    explicit AudioCaptureEngineError(Kind kind, std::string detail = {});

    Kind kind() const { return kind_; }
    const std::string& detail() const { return detail_; }
    // The case name, followed by the detail when there is one.
    const char* what() const noexcept override { return text_.c_str(); }

    friend bool operator==(const AudioCaptureEngineError& a, const AudioCaptureEngineError& b) {
        return a.kind_ == b.kind_ && a.detail_ == b.detail_;
    }

private:
    Kind kind_;
    std::string detail_;
    std::string text_;
};

}  // namespace DidadivuCapture
