/*
 * Lets a test start a real program, wait a limited time for its end and read what it printed. The
 * constructor spawns the child with its output going to files; the test checks started(), calls
 * waitForExit and then reads the files. The wait status is stored once collected, and the
 * destructor uses it to tell whether a child is still left to kill. Helpers build the child's
 * environment, read files and decode the status.
 */
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/Eventually.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace GhostpaneTesting {

// A missing file gives an empty string just as an empty one does, so a test that must tell them
// apart has to check for existence too.
inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The environment of this process with some variables replaced
// (std::nullopt removes one).
inline std::vector<std::string> environmentWith(const std::map<std::string, std::optional<std::string>>& changes) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text(*entry);
        const auto name = text.substr(0, text.find('='));
        // Changed variables are left out here and appended below, so a replaced name doesn't
        // appear twice. The whole name is compared: changing DISPLAY leaves a variable such as
        // DISPLAY_X alone.
        if (!changes.contains(name)) result.push_back(text);
    }
    for (const auto& [name, value] : changes) {
        if (value) result.push_back(name + "=" + *value);
    }
    return result;
}

// A child program with standard output and error in files; killed and
// reaped on destruction if still running.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                 const std::filesystem::path& outputFile, const std::filesystem::path& errorFile) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // A child that reads its input gets end of file at once instead of waiting on the
        // terminal.
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        // O_TRUNC lets one test reuse the same file names for several children without mixing
        // their output.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        std::vector<char*> argv;
        // The pointers refer to the caller's strings, which live until the spawn below is done.
        // The cast is needed for the parameter type.
        for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        // argv[0] must be a path, since posix_spawn does not search PATH. The -1 marks a failed
        // start for started() and the destructor.
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~ChildProcess() {
        // A child already collected is left alone, because the system may have given its process
        // id to another process.
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            // Waiting after the kill collects the child, so no zombie remains.
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    // Two copies would both try to end and collect the same process.
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool started() const { return pid_ > 0; }
    void signal(int number) const { ::kill(pid_, number); }

    // The raw wait status once the child has ended within `limit`.
    std::optional<int> waitForExit(std::chrono::milliseconds limit) {
        // A child can be collected just once, so later calls answer from the stored status.
        if (status_) return status_;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        // Checks at least once, even with a limit of zero.
        do {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = status;
                return status_;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } while (std::chrono::steady_clock::now() < deadline);
        return std::nullopt;
    }

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

using TestSupport::eventually;

// False for a child that is still running (no status) and for one ended by a signal; the exit code
// has a meaning only after WIFEXITED.
inline bool exitedWith(const std::optional<int>& status, int code) {
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

}  // namespace GhostpaneTesting
