#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace Platform {

class PowerControlError : public std::runtime_error {
public:
    enum class Kind {
        displayUnavailable,       // no display connection
        displayPowerUnavailable,  // the display server has no usable power management (DPMS)
        requestFailed,            // the display server refused a request
    };

    PowerControlError(Kind kind, std::string detail);

    Kind kind() const { return kind_; }
    const std::string& detail() const { return detail_; }

    friend bool operator==(const PowerControlError& a, const PowerControlError& b) {
        return a.kind_ == b.kind_ && a.detail_ == b.detail_;
    }

private:
    Kind kind_;
    std::string detail_;
};

// The display's power and the session lock, as a remote session needs them.
// Thread-safe.
class PowerControl {
public:
    virtual ~PowerControl() = default;

    // Declares user activity: restarts the screen saver's idle time and turns
    // the displays on. Throws PowerControlError when there is no display.
    virtual void wakeDisplay() = 0;

    // Keeps the screen saver and the display's idle sleep off until the hold
    // is ended. Gives a non-zero identifier, or 0 when the display server
    // cannot hold them off (nothing is held then).
    virtual std::uint32_t beginDisplaySleepHold() = 0;
    // Ends a hold; an unknown identifier (or 0) does nothing.
    virtual void endDisplaySleepHold(std::uint32_t holdID) = 0;

    // Locks the user's session now. The lock tool's exit status (0 when it
    // reported success; -1 when it could not be collected), or none when no
    // lock tool could be started at all.
    virtual std::optional<int> lockScreen() = 0;

    // Puts the displays to sleep now. Throws PowerControlError when that is
    // not possible.
    virtual void sleepDisplays() = 0;
};

}  // namespace Platform
