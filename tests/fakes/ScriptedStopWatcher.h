#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "Ghostpane/StopWatcher.h"

namespace Fakes {

// Returns at once from every wait, recording its length; reports a stop from
// the call numbered `stopAtCall` (0-based) on. `onWait` runs before each
// answer, for tests that change the world while "time passes".
class ScriptedStopWatcher final : public Ghostpane::StopWatcher {
public:
    bool waitForStop(std::chrono::milliseconds duration) override {
        const auto call = waits.size();
        waits.push_back(duration);
        if (onWait) onWait(call);
        return stopAtCall && call >= *stopAtCall;
    }

    std::vector<std::chrono::milliseconds> waits;
    std::optional<std::size_t> stopAtCall;
    std::function<void(std::size_t)> onWait;
};

}  // namespace Fakes
