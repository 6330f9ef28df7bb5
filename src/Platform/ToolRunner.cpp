#include "Platform/ToolRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

extern char** environ;

namespace Platform {

namespace {

// Owns posix_spawn's two description objects.
class SpawnDescription {
public:
    SpawnDescription() {
        ok_ = posix_spawn_file_actions_init(&actions_) == 0;
        if (ok_ && posix_spawnattr_init(&attributes_) != 0) {
            posix_spawn_file_actions_destroy(&actions_);
            ok_ = false;
        }
    }
    ~SpawnDescription() {
        if (!ok_) return;
        posix_spawnattr_destroy(&attributes_);
        posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnDescription(const SpawnDescription&) = delete;
    SpawnDescription& operator=(const SpawnDescription&) = delete;

    bool ok() const { return ok_; }
    posix_spawn_file_actions_t* actions() { return &actions_; }
    posix_spawnattr_t* attributes() { return &attributes_; }

private:
    bool ok_ = false;
    posix_spawn_file_actions_t actions_{};
    posix_spawnattr_t attributes_{};
};

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

struct ExitState {
    std::mutex mutex;
    std::condition_variable ended;
    std::optional<int> status;
};

int decodeStatus(int raw) {
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
    return -1;
}

void watch(pid_t pid, const std::shared_ptr<ExitState>& state) {
    int raw = 0;
    pid_t reaped = 0;
    do {
        reaped = ::waitpid(pid, &raw, 0);
    } while (reaped < 0 && errno == EINTR);
    {
        std::lock_guard lock(state->mutex);
        state->status = reaped == pid ? decodeStatus(raw) : -1;
    }
    state->ended.notify_all();
}

bool describeChild(SpawnDescription& description, int outputFd) {
    auto* actions = description.actions();
    if (posix_spawn_file_actions_addopen(actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) != 0) return false;
    if (outputFd >= 0) {
        if (posix_spawn_file_actions_adddup2(actions, outputFd, STDOUT_FILENO) != 0) return false;
    } else if (posix_spawn_file_actions_addopen(actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0) != 0) {
        return false;
    }
    if (posix_spawn_file_actions_addopen(actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0) != 0) return false;
    if (posix_spawn_file_actions_addclosefrom_np(actions, STDERR_FILENO + 1) != 0) return false;

    auto* attributes = description.attributes();
    sigset_t empty;
    sigemptyset(&empty);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int number : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD, SIGQUIT}) sigaddset(&defaults, number);
    return posix_spawnattr_setsigmask(attributes, &empty) == 0 &&
           posix_spawnattr_setsigdefault(attributes, &defaults) == 0 &&
           posix_spawnattr_setflags(attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
}

// Reads until the end of the output, the limit or the deadline.
std::string readOutput(int fd, std::size_t limit, std::chrono::steady_clock::time_point deadline) {
    std::string output;
    std::array<char, 4096> chunk{};
    while (output.size() < limit) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd watched{fd, POLLIN, 0};
        const int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        const ssize_t count = ::read(fd, chunk.data(), std::min(chunk.size(), limit - output.size()));
        if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (count <= 0) break;
        output.append(chunk.data(), static_cast<std::size_t>(count));
    }
    return output;
}

}  // namespace

std::optional<std::filesystem::path> ToolRunner::locate(const std::string& name,
                                                        const std::vector<std::filesystem::path>& folders) {
    for (const auto& folder : folders) {
        const auto candidate = folder / name;
        struct stat info {};
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

std::optional<ToolRunner::Result> PosixToolRunner::run(const std::filesystem::path& program,
                                                       const std::vector<std::string>& arguments,
                                                       std::chrono::milliseconds timeout, bool captureOutput,
                                                       std::size_t maxOutputBytes) {
    if (!program.is_absolute()) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + timeout;

    FileDescriptor readEnd;
    FileDescriptor writeEnd;
    if (captureOutput) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
        readEnd.reset(fds[0]);
        writeEnd.reset(fds[1]);
    }
    SpawnDescription description;
    if (!description.ok() || !describeChild(description, writeEnd.get())) return std::nullopt;

    std::vector<std::string> storage;
    storage.reserve(arguments.size() + 1);
    storage.push_back(program.string());
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(storage.size() + 1);
    for (auto& text : storage) argv.push_back(text.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    if (posix_spawn(&pid, storage.front().c_str(), description.actions(), description.attributes(), argv.data(),
                    environ) != 0)
        return std::nullopt;
    writeEnd.reset();

    auto state = std::make_shared<ExitState>();
    try {
        std::thread([pid, state] { watch(pid, state); }).detach();
    } catch (...) {
        // Without a watcher nobody would reap it: end it here.
        ::kill(pid, SIGKILL);
        int raw = 0;
        while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
        }
        return std::nullopt;
    }

    Result result;
    if (captureOutput) {
        result.output = readOutput(readEnd.get(), maxOutputBytes, deadline);
        readEnd.reset();
    }
    std::unique_lock lock(state->mutex);
    state->ended.wait_until(lock, deadline, [&] { return state->status.has_value(); });
    result.status = state->status.value_or(-1);
    return result;
}

}  // namespace Platform
