#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Platform/RawInputEventSource.h"

namespace Platform {

// XInput 2.2 raw events of all master devices, read on a thread and a
// connection of its own. Each event names its source device, which tells
// XTest-injected input from physical input.
class X11RawInputMonitor final : public RawInputEventSource {
public:
    // `displayName` empty means $DISPLAY.
    explicit X11RawInputMonitor(std::string displayName = {});
    ~X11RawInputMonitor() override;
    X11RawInputMonitor(const X11RawInputMonitor&) = delete;
    X11RawInputMonitor& operator=(const X11RawInputMonitor&) = delete;

    // Throws X11ConnectionError when the display does not open or
    // lacks XInput 2.2. Events are selected before it returns.
    void start(Handler handler) override;
    void stop() override;

private:
    struct Session;
    std::string displayName_;
    std::mutex mutex_;  // guards session_ between start and stop
    std::shared_ptr<Session> session_;
};

}  // namespace Platform
