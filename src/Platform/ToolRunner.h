#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Platform {

// Runs small system tools (screen lock, interface listing) by absolute path
// with a fixed argument list: no shell, no search on PATH.
class ToolRunner {
public:
    struct Result {
        int status = -1;     // exit status, 128 + signal number, or -1 when still running at the time-out
        std::string output;  // standard output when it was asked for (cut at the limit)
        friend bool operator==(const Result&, const Result&) = default;
    };

    virtual ~ToolRunner() = default;

    // Starts `program` with `arguments` and waits up to `timeout` for it to
    // end. Standard output is collected (up to `maxOutputBytes`) when
    // `captureOutput`, else discarded; standard input and error are
    // /dev/null. None when the program cannot be started. A program still
    // running at the time-out is left to end by itself and is reaped then.
    virtual std::optional<Result> run(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                      std::chrono::milliseconds timeout, bool captureOutput = false,
                                      std::size_t maxOutputBytes = 1 << 20) = 0;

    // The first of `folders`/`name` that is an executable regular file.
    static std::optional<std::filesystem::path> locate(const std::string& name,
                                                       const std::vector<std::filesystem::path>& folders);
};

// Runs each tool as a ChildProcess: posix_spawn with an empty signal mask
// and default signal actions, the parent's environment; the child inherits
// no descriptor beyond the standard three. Every child is reaped by a
// watcher thread, so none is left a zombie.
class PosixToolRunner final : public ToolRunner {
public:
    std::optional<Result> run(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                              std::chrono::milliseconds timeout, bool captureOutput = false,
                              std::size_t maxOutputBytes = 1 << 20) override;
};

}  // namespace Platform
