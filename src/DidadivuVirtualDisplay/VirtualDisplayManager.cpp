/*
 * Starts a Ghostpane process for a list of sizes, polls the state file it is told to write until
 * the display identifiers appear there, and keeps process and identifiers until they are dropped.
 * An attempt stores its process before polling, so a destroy from another thread can end it
 * midway; adopt then stores the identifiers if that process is still the current one. The lock is
 * released between these steps, which is why later steps compare the process again. State files go
 * into a folder chosen at first need and then remembered.
 */
#include "DidadivuVirtualDisplay/VirtualDisplayManager.h"

#include <unistd.h>

#include <string>
#include <system_error>
#include <thread>

#include "DidadivuVirtualDisplay/GhostpaneLocator.h"
#include "DidadivuVirtualDisplay/StateFile.h"
#include "DidadivuVirtualDisplay/StateFolder.h"
#include "Support/Paths.h"

namespace DidadivuVirtualDisplay {

namespace {

using Platform::ChildProcess;

// Two sizes give "1920x1080,1280x720", the form that follows "--sizes"; an empty list gives an
// empty text.
std::string joinedSizes(const std::vector<VirtualDisplaySize>& sizes) {
    std::string text;
    for (const auto& size : sizes) {
        if (!text.empty()) text += ",";
        text += size.text();
    }
    return text;
}

void removeQuietly(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// How long a Ghostpane ended by a destroy may take to go away before the
// attempt reports it without a status.
constexpr auto cancelledExitWait = std::chrono::seconds(2);

}  // namespace

VirtualDisplayManager::VirtualDisplayManager() : VirtualDisplayManager(VirtualDisplayManagerOptions{}) {}

VirtualDisplayManager::VirtualDisplayManager(VirtualDisplayManagerOptions options) : options_(std::move(options)) {
    // Options may carry a null clock, and an attempt dereferences the clock without a test.
    if (!options_.clock) options_.clock = Support::SystemClock::shared();
}

VirtualDisplayManager::~VirtualDisplayManager() {
    destroyVirtualDisplays();
    removeOwnStateFolder();
}

void VirtualDisplayManager::removeOwnStateFolder() {
    std::lock_guard lock(mutex_);
    // A folder that came from the options or the runtime directory is not owned and stays in
    // place.
    if (!ownsStateFolder_ || !stateFolder_) return;
    std::error_code failed;
    std::filesystem::remove(*stateFolder_, failed);  // only when empty
    // On failure, for example while a state file is still inside, the path stays remembered, so a
    // later call can try again.
    if (failed) return;
    stateFolder_.reset();
    ownsStateFolder_ = false;
}

VirtualDisplayManager& VirtualDisplayManager::shared() {
    static VirtualDisplayManager instance;
    return instance;
}

std::vector<std::uint32_t> VirtualDisplayManager::activeVirtualDisplayIDs() {
    std::lock_guard lock(mutex_);
    // A process without identifiers belongs to an attempt still under way. It is left alone even
    // when it has ended, because adopt compares the stored process with its own.
    if (helperProcess_ && !helperProcess_->isRunning() && !displayIDs_.empty()) {
        helperProcess_.reset();
        displayIDs_.clear();
    }
    return displayIDs_;
}

std::vector<std::uint32_t> VirtualDisplayManager::createVirtualDisplays(const std::vector<VirtualDisplaySize>& sizes) {
    {
        std::lock_guard lock(mutex_);
        if (helperProcess_) {
            if (helperProcess_->isRunning()) return displayIDs_;
            // A Ghostpane that ended by itself, or whose attempt threw helperTerminated, can still
            // be stored here; it is dropped so that a new one can start.
            helperProcess_.reset();
            displayIDs_.clear();
        }
    }
    // Tested after the reuse above, so an empty list still returns the identifiers of a running
    // Ghostpane.
    if (sizes.empty()) return {};

    auto attempt = createVirtualDisplaysOnce(sizes);
    if (attempt.ids.size() != sizes.size()) {
        destroyVirtualDisplays();
        sleep(options_.retryDelay);
        attempt = createVirtualDisplaysOnce(sizes);
        if (attempt.ids.size() != sizes.size()) {
            destroyVirtualDisplays();
            throw VirtualDisplayManagerError::creationFailed(static_cast<std::int64_t>(sizes.size()),
                                                             static_cast<std::int64_t>(attempt.ids.size()));
        }
    }
    return adopt(attempt);
}

std::vector<std::uint32_t> VirtualDisplayManager::createVirtualDisplays(std::int64_t count, std::int64_t width,
                                                                        std::int64_t height) {
    // Raised to 1 before the cast, since a negative count would turn into a huge unsigned one.
    const auto copies = static_cast<std::size_t>(std::max<std::int64_t>(count, 1));
    return createVirtualDisplays(std::vector<VirtualDisplaySize>(copies, VirtualDisplaySize(width, height)));
}

std::vector<std::uint32_t> VirtualDisplayManager::adopt(const Attempt& attempt) {
    {
        std::lock_guard lock(mutex_);
        // A destroy may have run since the attempt released the lock, so the comparison and the
        // store happen under one lock.
        if (helperProcess_ && *helperProcess_ == attempt.process) {
            displayIDs_ = attempt.ids;
            return attempt.ids;
        }
    }
    // Waits outside the lock for the ended process, so that its real status can be reported; -1
    // stands for a status that is still unknown.
    attempt.process.waitForExit(cancelledExitWait);
    throw VirtualDisplayManagerError::helperTerminated(attempt.process.terminationStatus().value_or(-1));
}

void VirtualDisplayManager::destroyVirtualDisplays() {
    std::optional<ChildProcess> process;
    {
        std::lock_guard lock(mutex_);
        process = std::move(helperProcess_);
        // Moving from an optional leaves it holding a moved-from value, so it has to be emptied
        // explicitly.
        helperProcess_.reset();
        displayIDs_.clear();
    }
    if (process) process->terminate();
}

std::filesystem::path VirtualDisplayManager::resolveHelperURL() const {
    // A given path that is not executable ends in helperNotFound; the search beside the host
    // executable is not used as a fallback.
    if (options_.helperPath) {
        if (auto found = firstExecutable({*options_.helperPath})) return *found;
        throw VirtualDisplayManagerError::helperNotFound();
    }
    const auto executable = options_.executablePath ? options_.executablePath : currentExecutablePath();
    if (executable) {
        if (auto found = firstExecutable(ghostpaneCandidates(*executable))) return *found;
    }
    throw VirtualDisplayManagerError::helperNotFound();
}

VirtualDisplayManager::Attempt VirtualDisplayManager::createVirtualDisplaysOnce(
    const std::vector<VirtualDisplaySize>& sizes) {
    // At least 1, because with 0 a state file without identifiers would already count as complete.
    const std::size_t n = std::max<std::size_t>(sizes.size(), 1);
    // Resolved first, so a missing program throws before a state folder is made.
    const auto program = resolveHelperURL();
    const auto statePath = newStateFilePath(stateFolder());

    // Ghostpane compares its parent with this one, so a host that dies
    // before Ghostpane first looks is noticed too.
    auto process = ChildProcess::spawn(
        program,
        {"--count", std::to_string(sizes.size()), "--sizes", joinedSizes(sizes), "--state-file", statePath.string()},
        {"DIDADIVU_PARENT_PID=" + std::to_string(::getpid())});
    {
        std::lock_guard lock(mutex_);
        // Stored before the polling starts, so that destroyVirtualDisplays can find and end this
        // process during the wait.
        helperProcess_ = process;
    }

    const auto& clock = *options_.clock;
    // With the default options three displays get 3 x 5 + 10 = 25 seconds.
    const auto deadline =
        clock.now() + options_.timeoutPerDisplay * static_cast<std::int64_t>(n) + options_.timeoutBase;
    std::vector<std::uint32_t> taken;
    while (clock.now() < deadline) {
        // Checked before the file is read, so identifiers left by a Ghostpane that has already
        // ended are not taken. A destroy during the wait also surfaces here, as helperTerminated.
        if (!process.isRunning()) {
            removeQuietly(statePath);
            throw VirtualDisplayManagerError::helperTerminated(process.terminationStatus().value_or(-1));
        }
        if (const auto text = readStateFileText(statePath)) {
            auto ids = parseDisplayIdentifiers(*text);
            // With n = 3, a file holding two identifiers is not ready and polling goes on; of
            // four, the first three are kept.
            if (ids.size() >= n) {
                ids.resize(n);
                taken = std::move(ids);
                break;
            }
        }
        sleep(options_.pollInterval);
    }
    // Reached with or without a result; a leftover file would keep removeOwnStateFolder from
    // removing the folder.
    removeQuietly(statePath);

    if (taken.size() == n) return Attempt{std::move(taken), process};
    {
        // Only this attempt's Ghostpane is ended: a destroy may already have
        // replaced the current one.
        std::lock_guard lock(mutex_);
        if (helperProcess_ && *helperProcess_ == process) {
            helperProcess_.reset();
            displayIDs_.clear();
        }
    }
    process.terminate();
    throw VirtualDisplayManagerError::timeout();
}

// Takes the lock itself, so it must not be called with mutex_ held. The first choice is kept until
// removeOwnStateFolder clears it.
std::filesystem::path VirtualDisplayManager::stateFolder() {
    std::lock_guard lock(mutex_);
    if (stateFolder_) return *stateFolder_;
    if (options_.stateFolder) {
        stateFolder_ = options_.stateFolder;
    } else if (auto runtime = privateRuntimeDirectory()) {
        stateFolder_ = std::move(runtime);
    } else {
        stateFolder_ = makePrivateFolder(Support::temporaryDirectory());
        // Set in this branch alone, as this is the one folder the manager makes for itself.
        ownsStateFolder_ = true;
    }
    return *stateFolder_;
}

void VirtualDisplayManager::sleep(Support::Clock::Duration duration) const {
    if (options_.sleeper) {
        options_.sleeper(duration);
    } else {
        std::this_thread::sleep_for(duration);
    }
}

}  // namespace DidadivuVirtualDisplay
