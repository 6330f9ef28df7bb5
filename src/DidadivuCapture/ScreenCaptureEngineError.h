#pragma once

#include <exception>

namespace DidadivuCapture {

// Why a screen capture engine could not start. The cases carry no text of
// their own; callers turn each into their own message.
class ScreenCaptureEngineError : public std::exception {
public:
    enum class Kind { screenRecordingPermissionDenied, noDisplayAvailable, alreadyRunning };

    explicit ScreenCaptureEngineError(Kind kind) : kind_(kind) {}

    Kind kind() const { return kind_; }
    // The case name, for logs.
    const char* what() const noexcept override;

    friend bool operator==(const ScreenCaptureEngineError& a, const ScreenCaptureEngineError& b) {
        return a.kind_ == b.kind_;
    }

private:
    Kind kind_;
};

}  // namespace DidadivuCapture
