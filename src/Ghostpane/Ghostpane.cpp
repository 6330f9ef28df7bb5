/*
 * Creates the wanted displays through a backend, reports their identifiers on standard output and
 * in the state file, then stays until a stop request or a change of parent process. Waits go
 * through the stop watcher, so a stop request can also end the run between displays or before a
 * retry. Once the backend is open, each return path removes the displays again.
 */
#include "Ghostpane/Ghostpane.h"

#include <string>

#include "Ghostpane/StateFile.h"

namespace Ghostpane {
namespace {

std::string displayName(std::size_t index) { return "Didadivu Virtual Display " + std::to_string(index); }

// A result of 0 is no display.
std::optional<std::uint32_t> attempt(VirtualDisplayBackend& backend, const Size& size, std::size_t index) {
    auto id =
        backend.createVirtualDisplay(size.width, size.height, displayName(index), static_cast<std::int64_t>(index));
    if (id && *id == 0) return std::nullopt;
    return id;
}

}  // namespace

CreationResult createVirtualDisplays(const std::vector<Size>& sizes, VirtualDisplayBackend& backend, Console& console,
                                     StopWatcher& stopWatcher, const Timings& timings) {
    CreationResult result;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        auto id = attempt(backend, sizes[i], i);
        if (!id) {
            console.logError("Ghostpane: retrying display creation after 500ms");
            // The delay doubles as the stop check; a stop here leaves the remaining sizes untried.
            if (stopWatcher.waitForStop(timings.retryDelay)) {
                result.stopped = true;
                return result;
            }
            id = attempt(backend, sizes[i], i);
        }
        // A size that fails twice adds nothing and the loop goes on. If the second of three fails,
        // ids holds two entries, so a position in ids need not match the position in sizes.
        if (id) {
            result.ids.push_back(*id);
            console.logError("Ghostpane: display " + std::to_string(i + 1) + " created with ID " + std::to_string(*id));
        } else {
            console.logError("Ghostpane: display " + std::to_string(i + 1) + " \u2014 creation failed");
        }
        // No pause after the last display, so the results are reported at once.
        if (i + 1 < sizes.size() && stopWatcher.waitForStop(timings.pauseBetweenDisplays)) {
            result.stopped = true;
            return result;
        }
    }
    return result;
}

int run(const Options& options, RunEnvironment& environment) {
    auto& console = environment.console;
    const auto sizes = options.resolvedSizes();
    console.logError("Ghostpane: creating " + std::to_string(sizes.size()) + " display(s) at " + describeSizes(sizes) +
                     "@60Hz");

    auto backend = environment.openBackend();
    if (!backend) {
        console.logError("Ghostpane: ERROR \u2014 CGVirtualDisplay private class not available");
        // An empty list goes to the state file, and the error line to standard output, before the
        // run gives up.
        writeStateFile(console, options.stateFile, {});
        console.writeOutput("VD_ERROR:CGVirtualDisplay class not available\n");
        console.flushOutput();
        return 1;
    }
    // Must come before creation, so that the cleanup meets no display of this run.
    for (const auto& name : backend->removeStaleVirtualDisplays()) {
        console.logError("Ghostpane: removed stale display \"" + name + "\"");
    }

    const auto created = createVirtualDisplays(sizes, *backend, console, environment.stopWatcher, environment.timings);
    // A stopped pass reports no identifiers, not even of displays it did create; those are removed
    // here.
    if (created.stopped) {
        backend->removeVirtualDisplays();
        return 0;
    }

    for (const auto id : created.ids) console.writeOutput("VD_DISPLAY_ID:" + std::to_string(id) + "\n");
    // Standard output is flushed here because the process now stays alive, and buffered lines
    // could otherwise wait until it ends.
    console.flushOutput();
    writeStateFile(console, options.stateFile, created.ids);
    console.logError("Ghostpane: " + std::to_string(created.ids.size()) + "/" + std::to_string(options.count) +
                     " display(s) ready, entering keep-alive loop");

    // The wait serves as both sleep and stop check, so the parent is looked at once per interval
    // that passes without a stop request.
    while (!environment.stopWatcher.waitForStop(environment.timings.keepAliveInterval)) {
        // When a parent ends, the system gives the orphan a new one, so a different identifier
        // means the starter is gone.
        if (environment.parentProcessId() != environment.startParentProcessId) {
            console.logError("Ghostpane: parent gone, exiting");
            break;
        }
    }
    backend->removeVirtualDisplays();
    return 0;
}

}  // namespace Ghostpane
