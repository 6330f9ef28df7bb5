#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "Ghostpane/Console.h"
#include "Ghostpane/Ghostpane.h"
#include "Ghostpane/Options.h"
#include "Ghostpane/RandrDisplayBackend.h"
#include "Ghostpane/SignalStopWatcher.h"

namespace {

// The host names itself here, so a host that died before this program
// looked at its parent is still noticed.
constexpr const char* parentVariable = "DIDADIVU_PARENT_PID";

pid_t startingParent() {
    if (const char* text = std::getenv(parentVariable)) {
        const auto named = Ghostpane::parseInteger(text);
        if (named && *named > 0 && *named == static_cast<pid_t>(*named)) return static_cast<pid_t>(*named);
    }
    return ::getppid();
}

}  // namespace

int main(int argc, char** argv) {
    // The parent at start: a later different one means it has gone (a
    // subreaper may adopt us, so "is 1" is not the test).
    const pid_t startParent = startingParent();
    ::signal(SIGPIPE, SIG_IGN);
    try {
        Ghostpane::SignalStopWatcher stopWatcher;
        const auto options = Ghostpane::parseOptions(std::vector<std::string>(argv, argv + argc));
        Ghostpane::StandardConsole console;
        Ghostpane::RunEnvironment environment{
            console,
            stopWatcher,
            [] { return std::unique_ptr<Ghostpane::VirtualDisplayBackend>(Ghostpane::RandrDisplayBackend::open()); },
            [] { return ::getppid(); },
            startParent,
            Ghostpane::Timings{},
        };
        return Ghostpane::run(options, environment);
    } catch (const std::exception& error) {
        Ghostpane::logStderr(std::string("Ghostpane: ") + error.what());
        return 1;
    }
}
