#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Support/Clock.h"

namespace DidadivuHost::Files {

// What the file service takes from its surroundings; tests pass temporary
// folders, a hand-moved clock and a sleeper that does not sleep.
struct FileServiceEnvironment {
    using Sleeper = std::function<void(std::chrono::milliseconds)>;

    // The user's home folder (absolute).
    std::string homePath;
    // $XDG_DATA_HOME (default <home>/.local/share): the Trash lives in its "Trash".
    std::string dataHomePath;
    // Folders the client may neither read nor change: the data folder
    // (certificate files, trusted devices), the state folder (logs) and the
    // application's settings folder.
    std::vector<std::string> privateFolders;
    // Idle time of uploads and the Trash's deletion dates.
    std::shared_ptr<Support::Clock> clock = Support::SystemClock::shared();
    // Pauses the file-transfer queue while a file stream starts.
    Sleeper sleep = [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); };
    // ICU locale of the listing order; empty for the process's locale.
    std::string collationLocale;

    // The user's home ($HOME when it is an existing absolute folder, else the
    // password database), the data folder from $XDG_DATA_HOME and the
    // system's own data, state and config folders as private folders.
    static FileServiceEnvironment currentUser();
};

}  // namespace DidadivuHost::Files
