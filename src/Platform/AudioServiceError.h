#pragma once

#include <exception>
#include <string>

namespace Platform {

// A failure of the sound server: the connection could not be made or was
// lost, an operation was refused, a stream failed, or the server did not
// answer in time.
class AudioServiceError : public std::exception {
public:
    enum class Kind { connectionFailed, operationFailed, streamFailed, noSource, invalidArgument, timedOut };

    AudioServiceError(Kind kind, std::string detail);

    Kind kind() const { return kind_; }
    const std::string& detail() const { return detail_; }
    const char* what() const noexcept override { return text_.c_str(); }

    friend bool operator==(const AudioServiceError& a, const AudioServiceError& b) {
        return a.kind_ == b.kind_ && a.detail_ == b.detail_;
    }

private:
    Kind kind_;
    std::string detail_;
    std::string text_;
};

}  // namespace Platform
