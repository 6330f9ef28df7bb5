#pragma once

#include <chrono>

#include "Ghostpane/StopWatcher.h"

namespace Ghostpane {

// SIGTERM and SIGINT through a signalfd: both are set to their default
// action (an inherited "ignore" would hide them), blocked for the process,
// and read in waitForStop. Construct it before anything else happens, on the
// only thread. Throws std::system_error when the signalfd cannot be made.
class SignalStopWatcher final : public StopWatcher {
public:
    SignalStopWatcher();
    ~SignalStopWatcher() override;
    SignalStopWatcher(const SignalStopWatcher&) = delete;
    SignalStopWatcher& operator=(const SignalStopWatcher&) = delete;

    bool waitForStop(std::chrono::milliseconds duration) override;

private:
    int fd_ = -1;
    bool stopped_ = false;
};

}  // namespace Ghostpane
