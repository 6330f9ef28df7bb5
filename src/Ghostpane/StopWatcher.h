#pragma once

#include <chrono>

namespace Ghostpane {

// Waits that end early when the program is asked to stop (SIGTERM, SIGINT).
class StopWatcher {
public:
    virtual ~StopWatcher() = default;
    // Waits up to `duration`; true as soon as a stop has been asked for (and
    // at once on every later call).
    virtual bool waitForStop(std::chrono::milliseconds duration) = 0;
};

}  // namespace Ghostpane
