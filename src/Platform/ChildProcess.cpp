/*
 * Launches a program and tracks its end through a State shared by every copy of the handle and by
 * a detached watcher thread. spawn() prepares descriptors, signals, arguments and environment,
 * starts the child, then hands the State to watch(), which records the termination and wakes
 * waiters. The queries, terminate() and the waits look at that record under the State's mutex.
 * readOutput() takes the pipe out of the State and then reads without the lock, so a slow child
 * does not block the other calls.
 */
#include "Platform/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#include "Support/UniqueFd.h"

extern char** environ;

namespace Platform {

struct ChildProcess::State {
    State(pid_t p, Support::UniqueFd outputPipe) : pid(p), output(std::move(outputPipe)) {}

    const pid_t pid;
    mutable std::mutex mutex;
    std::condition_variable ended;
    // Guarded by mutex and written once by watch(). Having a value means the process id may
    // already belong to another process.
    std::optional<Termination> termination;  // set once reaped
    // Empty when output is discarded and after readOutput() has taken it; guarded by mutex.
    Support::UniqueFd output;                // the read end of captured output
};

namespace {

// Owns posix_spawn's two description objects.
class SpawnDescription {
public:
    SpawnDescription() {
        if (int error = posix_spawn_file_actions_init(&actions_))
            throw std::system_error(error, std::generic_category(), "posix_spawn_file_actions_init");
        if (int error = posix_spawnattr_init(&attributes_)) {
            // The destructor does not run when the constructor throws, so the first object has to
            // be released here.
            posix_spawn_file_actions_destroy(&actions_);
            throw std::system_error(error, std::generic_category(), "posix_spawnattr_init");
        }
    }
    ~SpawnDescription() {
        posix_spawnattr_destroy(&attributes_);
        posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnDescription(const SpawnDescription&) = delete;
    SpawnDescription& operator=(const SpawnDescription&) = delete;

    posix_spawn_file_actions_t* actions() { return &actions_; }
    posix_spawnattr_t* attributes() { return &attributes_; }

private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

// The posix_spawn functions return their error number instead of setting errno, so the returned
// value is what gets thrown.
void check(int error, const char* what) {
    if (error != 0) throw std::system_error(error, std::generic_category(), what);
}

// Maps a waitpid status to its kind and number: exit(3) gives {exited, 3}, death by SIGKILL gives
// {signalled, 9}. Anything else stays uncollected with -1.
ChildProcess::Termination decodeStatus(int status) {
    using Kind = ChildProcess::Termination::Kind;
    if (WIFEXITED(status)) return {Kind::exited, WEXITSTATUS(status)};
    if (WIFSIGNALED(status)) return {Kind::signalled, WTERMSIG(status)};
    return {};
}

}  // namespace

// Blocks until the child has ended, then reaps it under the state's lock, so
// terminate() (which signals under the same lock) never reaches a reaped and
// possibly reused process id.
void ChildProcess::watch(const std::shared_ptr<State>& state) {
    siginfo_t info{};
    int result = 0;
    do {
        // WNOWAIT leaves the ended child unreaped, which keeps its process id reserved until the
        // lock is held. Waiting here without the lock lets terminate() and the queries run while
        // the child lives.
        result = ::waitid(P_PID, static_cast<id_t>(state->pid), &info, WEXITED | WNOWAIT);
    } while (result != 0 && errno == EINTR);
    Termination termination;
    {
        std::lock_guard lock(state->mutex);
        int raw = 0;
        pid_t reaped = 0;
        do {
            // Returns without a long wait, because the child has normally ended by now; the lock
            // is therefore held only briefly.
            reaped = ::waitpid(state->pid, &raw, 0);
        } while (reaped < 0 && errno == EINTR);
        if (reaped == state->pid) termination = decodeStatus(raw);
        // Set even when waitpid failed, as uncollected with -1, so that waiters are released in
        // that case too.
        state->termination = termination;
    }
    state->ended.notify_all();
}

ChildProcess ChildProcess::spawn(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                 const std::vector<std::string>& extraEnvironment, Output output) {
    Support::UniqueFd readEnd;
    Support::UniqueFd writeEnd;
    if (output == Output::captured) {
        int fds[2];
        // Close-on-exec keeps both ends out of programs that other threads may start at the same
        // moment.
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
        readEnd = Support::UniqueFd(fds[0]);
        writeEnd = Support::UniqueFd(fds[1]);
    }

    SpawnDescription description;
    auto* actions = description.actions();
    check(posix_spawn_file_actions_addopen(actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0),
          "posix_spawn_file_actions_addopen");
    if (writeEnd) {
        // The copy made by dup2 does not carry the close-on-exec flag, so standard output stays
        // open in the new program.
        check(posix_spawn_file_actions_adddup2(actions, writeEnd.get(), STDOUT_FILENO),
              "posix_spawn_file_actions_adddup2");
    } else {
        check(posix_spawn_file_actions_addopen(actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0),
              "posix_spawn_file_actions_addopen");
    }
    check(posix_spawn_file_actions_addopen(actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0),
          "posix_spawn_file_actions_addopen");
    // File actions run in the order they were added. This one must come after the dup2, since it
    // also closes the pipe's original descriptor in the child.
    check(posix_spawn_file_actions_addclosefrom_np(actions, STDERR_FILENO + 1),
          "posix_spawn_file_actions_addclosefrom_np");

    auto* attributes = description.attributes();
    sigset_t empty;
    sigemptyset(&empty);
    sigset_t defaults;
    sigemptyset(&defaults);
    // An ignored signal stays ignored across exec, so a parent that ignores SIGPIPE, for example,
    // would otherwise pass that on to the child.
    for (int number : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD, SIGQUIT}) sigaddset(&defaults, number);
    check(posix_spawnattr_setsigmask(attributes, &empty), "posix_spawnattr_setsigmask");
    check(posix_spawnattr_setsigdefault(attributes, &defaults), "posix_spawnattr_setsigdefault");
    // The mask and the default set take effect only when their flags are set here.
    check(posix_spawnattr_setflags(attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF),
          "posix_spawnattr_setflags");

    const std::string path = program.string();
    std::vector<std::string> storage;
    storage.reserve(arguments.size() + 1);
    storage.push_back(path);
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(storage.size() + 1);
    // argv points into the strings of storage, so storage must be complete before this loop and
    // unchanged until posix_spawn returns. The same holds for envp and environmentStorage.
    for (auto& text : storage) argv.push_back(text.data());
    argv.push_back(nullptr);

    std::vector<std::string> environmentStorage;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        // The name keeps its '=' so that only whole names match: an extra "PATH=/x" replaces
        // "PATH=/bin" but leaves "PATH_INFO=1" in place.
        const auto name = text.substr(0, text.find('=') + 1);
        bool replaced = false;
        for (const auto& extra : extraEnvironment) replaced = replaced || std::string_view(extra).starts_with(name);
        if (!replaced) environmentStorage.emplace_back(text);
    }
    environmentStorage.insert(environmentStorage.end(), extraEnvironment.begin(), extraEnvironment.end());
    std::vector<char*> envp;
    envp.reserve(environmentStorage.size() + 1);
    for (auto& text : environmentStorage) envp.push_back(text.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    check(posix_spawn(&pid, path.c_str(), actions, attributes, argv.data(), envp.data()), "posix_spawn");
    // While the parent holds a write end, readOutput() would never see the end of the stream, only
    // its limit or deadline.
    writeEnd.reset();

    auto state = std::make_shared<State>(pid, std::move(readEnd));
    try {
        // The lambda owns a reference to the state, so the watcher can finish after the last
        // ChildProcess is gone. Dropping all handles does not end the child.
        std::thread([state] { watch(state); }).detach();
    } catch (...) {
        // Without a watcher nobody would reap it: end it here.
        ::kill(pid, SIGKILL);
        int raw = 0;
        while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
        }
        throw;
    }
    return ChildProcess(std::move(state));
}

pid_t ChildProcess::pid() const { return state_->pid; }

bool ChildProcess::isRunning() const {
    std::lock_guard lock(state_->mutex);
    return !state_->termination.has_value();
}

std::optional<ChildProcess::Termination> ChildProcess::termination() const {
    std::lock_guard lock(state_->mutex);
    return state_->termination;
}

std::optional<std::int32_t> ChildProcess::terminationStatus() const {
    // The number alone does not tell an exit status of 15 from death by SIGTERM, which is also 15;
    // termination() keeps the kind.
    const auto ended = termination();
    if (!ended) return std::nullopt;
    return ended->number;
}

void ChildProcess::terminate() const {
    std::lock_guard lock(state_->mutex);
    // Checking and signalling under one lock keeps watch() from reaping the child between the two
    // steps.
    if (!state_->termination) ::kill(state_->pid, SIGTERM);
}

bool ChildProcess::waitForExit(std::chrono::steady_clock::duration timeout) const {
    return waitUntil(std::chrono::steady_clock::now() + timeout);
}

bool ChildProcess::waitUntil(std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock lock(state_->mutex);
    // The predicate covers wakeups without cause and a child that ended before the call. With a
    // deadline already past, the current state is returned at once.
    return state_->ended.wait_until(lock, deadline, [this] { return state_->termination.has_value(); });
}

std::string ChildProcess::readOutput(std::size_t limit, std::chrono::steady_clock::time_point deadline) const {
    Support::UniqueFd pipe;
    {
        std::lock_guard lock(state_->mutex);
        // Moving the descriptor out makes this call its sole owner: a second caller finds it
        // empty, and it closes on every return path.
        pipe = std::move(state_->output);
    }
    std::string output;
    if (!pipe) return output;
    std::array<char, 4096> chunk{};
    while (output.size() < limit) {
        // Recomputed in each round so that interruptions and small reads do not extend the
        // deadline. Less than a millisecond left rounds down to 0 and ends the reading.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd watched{pipe.get(), POLLIN, 0};
        const int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        // Never asks for more than the limit still allows: with a limit of 5000, a full first read
        // of 4096 leaves at most 904 for the next.
        const ssize_t count = ::read(pipe.get(), chunk.data(), std::min(chunk.size(), limit - output.size()));
        if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // Zero means that every write end is closed; other errors also end the reading, and what
        // was read so far is returned.
        if (count <= 0) break;
        output.append(chunk.data(), static_cast<std::size_t>(count));
    }
    return output;
}

}  // namespace Platform
