/*
 * Finds a tool in given folders and runs it as a child process under a time limit. run() spawns
 * the child, optionally collects its output, waits for its end and turns the way it ended into one
 * status number.
 */
#include "Platform/ToolRunner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "Platform/ChildProcess.h"

namespace Platform {

std::optional<std::filesystem::path> ToolRunner::locate(const std::string& name,
                                                        const std::vector<std::filesystem::path>& folders) {
    for (const auto& folder : folders) {
        const auto candidate = folder / name;
        struct stat info {};
        // stat follows symbolic links, so a link to a regular file counts. Directories can carry
        // the execute bit too, hence the type test.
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
    // One deadline covers reading and waiting, so time spent on output shortens the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;

    std::optional<ChildProcess> child;
    try {
        child = ChildProcess::spawn(program, arguments, {},
                                    captureOutput ? ChildProcess::Output::captured : ChildProcess::Output::discarded);
    } catch (const std::system_error&) {
        return std::nullopt;
    }

    Result result;
    // Output is read before waiting, because a child whose output nobody takes can block and not
    // end.
    if (captureOutput) result.output = child->readOutput(maxOutputBytes, deadline);
    child->waitUntil(deadline);
    // The shell's convention: the exit status, 128 + the signal number.
    if (const auto ended = child->termination()) {
        switch (ended->kind) {
        case ChildProcess::Termination::Kind::exited: result.status = ended->number; break;
        case ChildProcess::Termination::Kind::signalled: result.status = 128 + ended->number; break;
        case ChildProcess::Termination::Kind::uncollected: result.status = -1; break;
        }
    }
    return result;
}

}  // namespace Platform
