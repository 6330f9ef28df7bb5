#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "DidadivuVirtualDisplay/VirtualDisplayManagerError.h"
#include "DidadivuVirtualDisplay/VirtualDisplaySize.h"
#include "Platform/ChildProcess.h"
#include "Support/Clock.h"

namespace DidadivuVirtualDisplay {

// What a manager depends on; the defaults are the real ones, tests inject
// their own.
struct VirtualDisplayManagerOptions {
    using Duration = Support::Clock::Duration;

    // The exact Ghostpane to start; no search when given.
    std::optional<std::filesystem::path> helperPath;
    // The host executable the search starts from; /proc/self/exe when absent.
    std::optional<std::filesystem::path> executablePath;
    // The folder of the state files; when absent $XDG_RUNTIME_DIR if it is
    // private, else a new 0700 folder in the temporary folder, removed with
    // the manager.
    std::optional<std::filesystem::path> stateFolder;
    std::shared_ptr<Support::Clock> clock = Support::SystemClock::shared();
    // Waits for a duration; std::this_thread::sleep_for when empty.
    std::function<void(Duration)> sleeper;
    Duration pollInterval = std::chrono::milliseconds(100);
    // An attempt for n displays waits n x timeoutPerDisplay + timeoutBase.
    Duration timeoutPerDisplay = std::chrono::seconds(5);
    Duration timeoutBase = std::chrono::seconds(10);
    Duration retryDelay = std::chrono::milliseconds(500);
};

// The host's one owner of virtual displays: starts Ghostpane with the wanted
// sizes, waits until it reports the display identifiers in its state file,
// keeps it while the displays are wanted and ends it with SIGTERM when they
// are not. All fields are guarded by one lock that is never held while a
// process is started or while waiting. Creates must not overlap (the
// controller serializes them); a destroy may come from any thread at any time.
class VirtualDisplayManager {
public:
    VirtualDisplayManager();
    explicit VirtualDisplayManager(VirtualDisplayManagerOptions options);
    // Ends a running Ghostpane and removes the private state folder it made.
    ~VirtualDisplayManager();
    VirtualDisplayManager(const VirtualDisplayManager&) = delete;
    VirtualDisplayManager& operator=(const VirtualDisplayManager&) = delete;

    // Removes the state folder this manager made in the temporary folder
    // (only when empty); a later start makes a new one. For a process that
    // ends without running destructors.
    void removeOwnStateFolder();

    // The process-wide instance, made on first use with the default options.
    static VirtualDisplayManager& shared();

    // The identifiers the running Ghostpane reported. A Ghostpane that has
    // ended by itself is forgotten here, so its identifiers are not listed.
    std::vector<std::uint32_t> activeVirtualDisplayIDs();

    // One display per size, identifiers in Ghostpane's creation order. A
    // running Ghostpane is reused as it is, whatever the sizes. Throws
    // VirtualDisplayManagerError, or std::system_error when the program cannot
    // be launched or the state folder cannot be made. Blocks while Ghostpane
    // starts (up to n x 5 + 10 seconds, twice when the count is wrong).
    std::vector<std::uint32_t> createVirtualDisplays(const std::vector<VirtualDisplaySize>& sizes);
    // max(count, 1) displays of one size.
    std::vector<std::uint32_t> createVirtualDisplays(std::int64_t count, std::int64_t width, std::int64_t height);

    // Sends SIGTERM to Ghostpane (without waiting) and forgets the displays.
    // Never fails.
    void destroyVirtualDisplays();

    // The Ghostpane that would be started; throws helperNotFound.
    std::filesystem::path resolveHelperURL() const;

private:
    struct Attempt {
        std::vector<std::uint32_t> ids;
        Platform::ChildProcess process;
    };

    Attempt createVirtualDisplaysOnce(const std::vector<VirtualDisplaySize>& sizes);
    // Stores ids when `process` is still the current Ghostpane; otherwise a
    // destroy ended it during the attempt and helperTerminated is thrown.
    std::vector<std::uint32_t> adopt(const Attempt& attempt);
    std::filesystem::path stateFolder();
    void sleep(Support::Clock::Duration duration) const;

    VirtualDisplayManagerOptions options_;
    mutable std::mutex mutex_;
    std::optional<Platform::ChildProcess> helperProcess_;
    std::vector<std::uint32_t> displayIDs_;
    std::optional<std::filesystem::path> stateFolder_;
    bool ownsStateFolder_ = false;
};

}  // namespace DidadivuVirtualDisplay
