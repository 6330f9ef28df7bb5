#pragma once

#include <functional>
#include <string_view>

namespace Platform {

// One raw input event as the X server saw it, before any grab or focus
// decides where it goes, with the device that produced it.
struct RawInputEvent {
    enum class Kind { keyPress, keyRelease, buttonPress, buttonRelease, motion };

    Kind kind = Kind::motion;
    int detail = 0;    // keycode or button; 0 for motion
    int sourceId = 0;  // the slave device that produced the event
    // True when the source is an XTEST device, i.e. the event was
    // synthesized (by this host's injector or another XTest client).
    bool injected = false;

    friend bool operator==(const RawInputEvent&, const RawInputEvent&) = default;
};

// Whether a device name is one of the server's XTEST devices
// ("Virtual core XTEST pointer", "Virtual core XTEST keyboard").
bool isInjectedInputDeviceName(std::string_view deviceName);

// A watcher of every raw key, button and motion event of the display.
class RawInputEventSource {
public:
    using Handler = std::function<void(const RawInputEvent&)>;

    virtual ~RawInputEventSource() = default;
    // Starts delivering events to `handler` on a thread of the source.
    // Does nothing when already started. Throws when the display or the
    // input extension is unavailable.
    virtual void start(Handler handler) = 0;
    // Stops delivery; when it returns the handler is no longer running.
    virtual void stop() = 0;
};

}  // namespace Platform
