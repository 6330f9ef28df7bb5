#include <signal.h>
#include <unistd.h>

#include <exception>
#include <string>
#include <vector>

#include "Ghostpane/Console.h"
#include "Ghostpane/Ghostpane.h"
#include "Ghostpane/RandrDisplayBackend.h"
#include "Ghostpane/SignalStopWatcher.h"

int main(int argc, char** argv) {
    // The parent at start: a later different one means it has gone (a
    // subreaper may adopt us, so "is 1" is not the test).
    const pid_t startParent = ::getppid();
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
