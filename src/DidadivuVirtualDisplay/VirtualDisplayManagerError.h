#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace DidadivuVirtualDisplay {

// The failures of VirtualDisplayManager. what() is the sentence shown to the
// application and the client (localizedDescription()). Equal when the case
// and its payload are equal.
class VirtualDisplayManagerError : public std::runtime_error {
public:
    enum class Kind { creationFailed, helperTerminated, helperNotFound, timeout };

    static VirtualDisplayManagerError creationFailed(std::int64_t expected, std::int64_t actual);
    static VirtualDisplayManagerError helperTerminated(std::int32_t status);
    static VirtualDisplayManagerError helperNotFound();
    static VirtualDisplayManagerError timeout();

    Kind kind() const { return kind_; }
    // creationFailed: the wanted and the created number of displays.
    std::int64_t expected() const { return expected_; }
    std::int64_t actual() const { return actual_; }
    // helperTerminated: the exit status, or the signal number for a program
    // ended by a signal.
    std::int32_t status() const { return status_; }

    std::string localizedDescription() const { return what(); }

    friend bool operator==(const VirtualDisplayManagerError& a, const VirtualDisplayManagerError& b) {
        return a.kind_ == b.kind_ && a.expected_ == b.expected_ && a.actual_ == b.actual_ && a.status_ == b.status_;
    }

private:
    VirtualDisplayManagerError(Kind kind, const std::string& text, std::int64_t expected, std::int64_t actual,
                               std::int32_t status)
        : std::runtime_error(text), kind_(kind), expected_(expected), actual_(actual), status_(status) {}

    Kind kind_;
    std::int64_t expected_ = 0;
    std::int64_t actual_ = 0;
    std::int32_t status_ = 0;
};

}  // namespace DidadivuVirtualDisplay
