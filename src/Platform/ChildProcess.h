#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Platform {

// A child program started with posix_spawn by file location (no search on
// PATH or in the working folder): the one launcher of the system's child
// processes. Its standard input and error are /dev/null, and so is its
// standard output unless that is captured through a pipe; it inherits no
// other descriptor, its signal mask is empty and the usual signals are at
// their default action; the working folder is the parent's and so is the
// environment, with `extraEnvironment` ("NAME=value") added or replacing.
// A watcher thread reaps it as soon as it ends, so no child is ever left a
// zombie, and a process that has been reaped is never signalled. Copies
// share the same process.
class ChildProcess {
public:
    // Where standard output goes: /dev/null, or a pipe that readOutput() reads.
    enum class Output { discarded, captured };

    // How the process ended.
    struct Termination {
        enum class Kind { exited, signalled, uncollected };
        Kind kind = Kind::uncollected;
        int number = -1;  // the exit status or the signal number; -1 when uncollected

        friend bool operator==(const Termination&, const Termination&) = default;
    };

    // Throws std::system_error with the launch failure (for example ENOENT,
    // EACCES); nothing is left running then.
    static ChildProcess spawn(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                              const std::vector<std::string>& extraEnvironment = {}, Output output = Output::discarded);

    pid_t pid() const;
    // False once the process has ended (and been reaped).
    bool isRunning() const;
    // How it ended; none while running.
    std::optional<Termination> termination() const;
    // The exit status, or the signal number for a process ended by a signal;
    // -1 when the status could not be collected. None while running.
    std::optional<std::int32_t> terminationStatus() const;
    // Sends SIGTERM while the process has not been reaped; does not wait.
    void terminate() const;
    // Waits up to `timeout` (until `deadline`) for the end; true when the
    // process has ended.
    bool waitForExit(std::chrono::steady_clock::duration timeout) const;
    bool waitUntil(std::chrono::steady_clock::time_point deadline) const;
    // With captured output: reads standard output until it ends, `limit` bytes
    // have come or `deadline` has passed, and closes the pipe. Empty without
    // capture or after the first call.
    std::string readOutput(std::size_t limit, std::chrono::steady_clock::time_point deadline) const;

    friend bool operator==(const ChildProcess& a, const ChildProcess& b) { return a.state_ == b.state_; }

private:
    struct State;
    static void watch(const std::shared_ptr<State>& state);
    explicit ChildProcess(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

}  // namespace Platform
