#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Ghostpane/Console.h"
#include "Ghostpane/Options.h"
#include "Ghostpane/StopWatcher.h"
#include "Ghostpane/Timings.h"
#include "Ghostpane/VirtualDisplayBackend.h"

namespace Ghostpane {

// What a run talks to; main() passes the real ones, tests fakes.
struct RunEnvironment {
    Console& console;
    StopWatcher& stopWatcher;
    // Opens the display system; nothing when virtual displays are unavailable.
    std::function<std::unique_ptr<VirtualDisplayBackend>()> openBackend;
    // The current parent process and the one the program started with.
    std::function<pid_t()> parentProcessId;
    pid_t startParentProcessId = 0;
    Timings timings;
};

// The displays a creation pass made, in order, and whether a stop request
// cut it short.
struct CreationResult {
    std::vector<std::uint32_t> ids;
    bool stopped = false;
};

// Creates one display per size: a failed attempt is tried once more after
// the retry delay, and the pause follows every display but the last.
CreationResult createVirtualDisplays(const std::vector<Size>& sizes, VirtualDisplayBackend& backend, Console& console,
                                     StopWatcher& stopWatcher, const Timings& timings);

// The whole run after parsing: announce, create, report, keep the displays
// alive until a stop request or the parent going away, then remove them.
// Returns the exit status: 1 when virtual displays are unavailable, else 0.
int run(const Options& options, RunEnvironment& environment);

}  // namespace Ghostpane
