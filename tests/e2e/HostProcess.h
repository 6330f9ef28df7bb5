/*
 * Runs the host binary as a child process and turns what it prints into parsed JSON that tests can
 * wait on. The constructor prepares folders, arguments and a full environment, forks, and starts
 * one reader thread. That thread appends to a shared list under a mutex and signals a condition
 * variable, while the waiting and listing methods read the list under the same mutex. Standard
 * error goes to a file that is read on request. The reader stops when the child's output ends, so
 * the child has to be gone before the thread is joined.
 */
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Support/Uuid.h"

namespace E2E {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A UDP port nothing listens on right now.
inline int freeUdpPort() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    // The port stays zero, so bind lets the kernel pick a free one, and getsockname reads back
    // which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// The real DidadivuHost as a child process with its own home, certificate
// folder and standard input; its event lines are collected as they come.
// Destruction kills it if it still runs and removes its folders.
class HostProcess {
public:
    // `extraEnvironment` adds to (or replaces) the variables above.
    HostProcess(const std::vector<std::string>& arguments, const std::string& display,
                const std::map<std::string, std::string>& extraEnvironment = {})
        : root_(fs::temp_directory_path() / ("didadivu-e2e-" + Support::Uuid::random().string())) {
        fs::create_directories(root_ / "home");
        std::vector<std::string> argStorage{DIDADIVU_HOST_BINARY};
        argStorage.insert(argStorage.end(), arguments.begin(), arguments.end());
        // This is the child's whole environment; nothing is inherited from the test process.
        std::map<std::string, std::string> environment{
            {"PATH", "/usr/bin:/bin"},
            {"HOME", (root_ / "home").string()},
            {"XDG_DATA_HOME", (root_ / "home" / "data").string()},
            {"XDG_STATE_HOME", (root_ / "home" / "state").string()},
            {"XDG_RUNTIME_DIR", (root_ / "home").string()},
            {"TMPDIR", root_.string()},
            {"DIDADIVU_CERT_DIR", (root_ / "certs").string()},
            {"DISPLAY", display},
        };
        // Assignment replaces an existing entry: a passed XDG_DATA_HOME wins over the folder under
        // root_.
        for (const auto& [key, value] : extraEnvironment) environment[key] = value;
        std::vector<std::string> envStorage;
        for (const auto& [key, value] : environment) envStorage.push_back(key + "=" + value);
        // These point into the strings above, so both string vectors must be complete first and
        // stay unchanged until execve. The null at the end of each is what execve requires.
        std::vector<char*> argv, envp;
        for (auto& a : argStorage) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : envStorage) envp.push_back(e.data());
        envp.push_back(nullptr);

        int input[2];
        int output[2];
        // Close-on-exec keeps the child from holding the write end of its own input, which would
        // hide the end of input after closeStdin. The copies dup2 makes on descriptors 0 and 1
        // lack the flag and survive execve.
        if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        const std::string errorPath = (root_ / "stderr.txt").string();
        pid_ = ::fork();
        // Strings and arrays are built before the fork, so the child makes just system calls. If
        // execve fails, _exit reports 127 without running exit handlers copied from the test.
        if (pid_ == 0) {
            ::dup2(input[0], STDIN_FILENO);
            ::dup2(output[1], STDOUT_FILENO);
            const int err = ::open(errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(err, STDERR_FILENO);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(input[0]);
        ::close(output[1]);
        stdin_ = input[1];
        // The thread owns this descriptor and closes it. The parent's copy of the write end is
        // already closed, so read can report the end of output.
        reader_ = std::thread([this, fd = output[0]] { readLines(fd); });
    }

    ~HostProcess() {
        // A child already reaped by waitForExit must not be signalled: its process number may
        // belong to another process by now.
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        closeStdin();
        if (reader_.joinable()) reader_.join();
        // With an error code remove_all reports failures there instead of throwing out of the
        // destructor.
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    void closeStdin() {
        if (stdin_ >= 0) ::close(stdin_);
        // The -1 makes a second call harmless and turns later writes into no-ops.
        stdin_ = -1;
    }
    void writeStdin(const std::string& text) {
        if (stdin_ >= 0) (void)!::write(stdin_, text.data(), text.size());
    }
    void interrupt() { ::kill(pid_, SIGINT); }
    void terminate() { ::kill(pid_, SIGTERM); }
    // The host's temporary folder ($TMPDIR) and its home folder ($HOME) inside it.
    const fs::path& root() const { return root_; }
    fs::path home() const { return root_ / "home"; }

    // The exit status, or none when it did not end in time.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                // Joining first means the output read up to its end is in lines_ when the status
                // is returned.
                if (reader_.joinable()) reader_.join();
                // Death by a signal is reported as in a shell: exit status 3 gives 3, SIGKILL (9)
                // gives 137.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(10ms);
        }
        return std::nullopt;
    }

    // The first line with this event (from `from` on), waiting up to `timeout`.
    std::optional<nlohmann::json> waitForEvent(const std::string& event, std::chrono::milliseconds timeout = 10s,
                                               std::size_t from = 0) {
        std::unique_lock lock(mutex_);
        std::optional<nlohmann::json> found;
        changed_.wait_for(lock, timeout, [&] {
            for (std::size_t i = from; i < lines_.size(); ++i) {
                if (lines_[i].value("event", "") == event) {
                    found = lines_[i];
                    return true;
                }
            }
            // Once output has ended no further line can come, so the wait stops early with nothing
            // found.
            return ended_;
        });
        return found;
    }

    std::vector<nlohmann::json> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    std::vector<std::string> eventNames() const {
        std::vector<std::string> names;
        for (const auto& line : lines()) names.push_back(line.value("event", ""));
        return names;
    }
    std::string errorOutput() const {
        std::ifstream in(root_ / "stderr.txt");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string transcript() const {
        std::string text;
        for (const auto& line : lines()) text += line.dump() + "\n";
        return text;
    }

private:
    void readLines(int fd) {
        std::string pending;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) break;
            pending.append(buffer, static_cast<std::size_t>(n));
            std::size_t newline;
            // One read may hold several lines or part of one: after `{"a":1}` with its newline and
            // then `{"b`, the first is stored and `{"b` waits for more bytes.
            while ((newline = pending.find('\n')) != std::string::npos) {
                const std::string line = pending.substr(0, newline);
                pending.erase(0, newline + 1);
                // The false turns exceptions off; bad input yields a discarded value, kept below
                // as an event of its own so it still shows in the transcript.
                auto parsed = nlohmann::json::parse(line, nullptr, false);
                if (parsed.is_discarded()) parsed = nlohmann::json{{"event", "<not json>"}, {"text", line}};
                std::lock_guard lock(mutex_);
                lines_.push_back(std::move(parsed));
                changed_.notify_all();
            }
        }
        ::close(fd);
        // Setting the flag under the mutex keeps a waiter from missing it between its check and
        // its sleep.
        std::lock_guard lock(mutex_);
        ended_ = true;
        changed_.notify_all();
    }

    fs::path root_;
    pid_t pid_ = -1;
    int stdin_ = -1;
    bool exited_ = false;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    // Lines are appended and not removed, so a size taken earlier stays valid as a `from` index.
    std::vector<nlohmann::json> lines_;
    bool ended_ = false;
};

}  // namespace E2E
