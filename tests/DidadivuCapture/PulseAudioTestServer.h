#pragma once

// The PulseAudio server of scripts/test-services for integration tests:
// found through $XDG_RUNTIME_DIR and recognised by its test sink
// ($DIDADIVU_TEST_SINK), so that a test never touches a user's own sound.
// Tests that use it hold a file lock, because they all change the same
// server's default sink.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/PulseAudioRouting.h"
#include "support/Eventually.h"

extern char** environ;

namespace TestSupport {

struct PulseAudioTestServer {
    Platform::PulseAudioServer server;
    std::string testSink;

    // Nothing when the test services are not running; `why` says what is missing.
    static std::optional<PulseAudioTestServer> find(std::string& why) {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        const char* sink = std::getenv("DIDADIVU_TEST_SINK");
        if (!runtime || !sink) {
            why = "DIDADIVU_TEST_SINK/XDG_RUNTIME_DIR not set (run scripts/test-services start and env)";
            return std::nullopt;
        }
        PulseAudioTestServer result;
        result.server.server = std::string("unix:") + runtime + "/pulse/native";
        result.server.timeout = std::chrono::milliseconds(3000);
        result.testSink = sink;
        try {
            Platform::PulseAudioRouting routing(result.server);
            for (const auto& s : routing.sinks()) {
                if (s.name == result.testSink) return result;
            }
            why = "the test PulseAudio server has no sink " + result.testSink;
        } catch (const std::exception& error) {
            why = std::string("test PulseAudio server not reachable: ") + error.what();
        }
        return std::nullopt;
    }
};

// Serializes the tests that change the shared server.
class ServerLock {
public:
    ServerLock() {
        fd_ = ::open("/tmp/didadivu-pulseaudio-tests.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    }
    ~ServerLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    ServerLock(const ServerLock&) = delete;
    ServerLock& operator=(const ServerLock&) = delete;

private:
    int fd_ = -1;
};

// A child program (paplay, pactl) started without a shell.
class ChildProcess {
public:
    // Its standard output is discarded.
    explicit ChildProcess(std::vector<std::string> arguments) {
        std::vector<char*> argv;
        for (auto& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~ChildProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            wait();
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    // Exit status, or -1.
    int wait() {
        if (pid_ <= 0) return -1;
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
};

// A 440 Hz tone file made with sox, in a folder of its own.
class ToneFile {
public:
    ToneFile() {
        folder_ = std::filesystem::temp_directory_path() / ("didadivu-tone-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        path_ = (folder_ / "tone440.wav").string();
        ChildProcess sox(
            {"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", path_, "synth", "60", "sine", "440", "vol", "0.5"});
        ok_ = sox.wait() == 0;
    }
    ~ToneFile() {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    bool ok() const { return ok_; }
    const std::string& path() const { return path_; }

private:
    std::filesystem::path folder_;
    std::string path_;
    bool ok_ = false;
};

// Plays the tone on the test server's default sink until destroyed.
inline std::unique_ptr<ChildProcess> playTone(const PulseAudioTestServer& server, const ToneFile& tone) {
    return std::make_unique<ChildProcess>(
        std::vector<std::string>{"paplay", "--server=" + server.server.server, "--latency-msec=20", tone.path()});
}

}  // namespace TestSupport
