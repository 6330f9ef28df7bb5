#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace DidadivuVirtualDisplay {

// A child program started with posix_spawn by file location (no search on
// PATH or in the working folder). Its standard input, output and error are
// /dev/null, it inherits no other descriptor, its signal mask is empty and
// the usual signals are at their default action; the working folder is the
// parent's and so is the environment, with `extraEnvironment` ("NAME=value")
// added or replacing. A watcher thread reaps it as soon as it ends, so
// no child is ever left a zombie, and a process that has been reaped is never
// signalled. Copies share the same process.
class ChildProcess {
public:
    // Throws std::system_error with the launch failure (for example ENOENT,
    // EACCES); nothing is left running then.
    static ChildProcess spawn(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                              const std::vector<std::string>& extraEnvironment = {});

    pid_t pid() const;
    // False once the process has ended (and been reaped).
    bool isRunning() const;
    // The exit status, or the signal number for a process ended by a signal;
    // -1 when the status could not be collected. None while running.
    std::optional<std::int32_t> terminationStatus() const;
    // Sends SIGTERM while the process has not been reaped; does not wait.
    void terminate() const;
    // Waits up to `timeout` for the end; true when the process has ended.
    bool waitForExit(std::chrono::steady_clock::duration timeout) const;

    friend bool operator==(const ChildProcess& a, const ChildProcess& b) { return a.state_ == b.state_; }

private:
    struct State;
    static void watch(const std::shared_ptr<State>& state);
    explicit ChildProcess(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

}  // namespace DidadivuVirtualDisplay
