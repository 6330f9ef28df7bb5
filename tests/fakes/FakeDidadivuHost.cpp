// A scripted stand-in for DidadivuHost, for the desktop application's tests.
//
// Records its process id, arguments and every standard-input line into the
// file named by FAKE_HOST_RECORD ("pid N", "arg TEXT" and "stdin TEXT" lines)
// and plays the transcript named by FAKE_HOST_SCRIPT, one directive a line:
//   out TEXT        TEXT and a line feed to standard output, in one write
//   err TEXT        the same on standard error
//   raw TEXT        TEXT without a line feed; \n, \\ and \xNN escapes
//   big N           a line of N bytes ("x") and a line feed, in one write
//   sleep MS        pause
//   waitstdin N     wait until N standard-input lines were read (10 s at most)
//   ignoresigint    SIGINT is ignored from now on
//   exit CODE       exit at once with CODE
// After the transcript it waits: SIGINT prints the listener-stopped line and
// exits 0; the end of standard input prints the stdin-closed line and exits 0.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

namespace {

std::atomic<bool> interrupted{false};
std::atomic<bool> ignoringSigint{false};
std::atomic<int> stdinLines{0};
std::atomic<bool> stdinClosed{false};
std::mutex recordMutex;
std::string recordPath;

extern "C" void onSigint(int) {
    if (!ignoringSigint.load()) interrupted.store(true);
}

void record(const std::string& line) {
    if (recordPath.empty()) return;
    std::lock_guard<std::mutex> lock(recordMutex);
    std::ofstream file(recordPath, std::ios::app);
    file << line << '\n';
}

void writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) return;
        done += static_cast<std::size_t>(n);
    }
}

std::string unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[++i];
        if (next == 'n') {
            out += '\n';
        } else if (next == 'x' && i + 2 < text.size() + 1) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += next;
        }
    }
    return out;
}

void readStdin() {
    std::string pending;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t feed;
        while ((feed = pending.find('\n')) != std::string::npos) {
            record("stdin " + pending.substr(0, feed));
            pending.erase(0, feed + 1);
            stdinLines.fetch_add(1);
        }
    }
    stdinClosed.store(true);
}

void sleepMs(long ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end && !interrupted.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* path = std::getenv("FAKE_HOST_RECORD")) recordPath = path;
    record("pid " + std::to_string(::getpid()));
    for (int i = 1; i < argc; ++i) record(std::string("arg ") + argv[i]);

    struct sigaction action {};
    action.sa_handler = onSigint;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);

    std::thread(readStdin).detach();

    if (const char* script = std::getenv("FAKE_HOST_SCRIPT")) {
        std::ifstream transcript(script);
        std::string line;
        while (std::getline(transcript, line) && !interrupted.load()) {
            const auto space = line.find(' ');
            const std::string verb = line.substr(0, space);
            const std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);
            if (verb == "out") {
                writeAll(1, rest + "\n");
            } else if (verb == "err") {
                writeAll(2, rest + "\n");
            } else if (verb == "raw") {
                writeAll(1, unescape(rest));
            } else if (verb == "big") {
                writeAll(1, std::string(std::stoul(rest), 'x') + "\n");
            } else if (verb == "sleep") {
                sleepMs(std::stol(rest));
            } else if (verb == "waitstdin") {
                const int wanted = std::stoi(rest);
                const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (stdinLines.load() < wanted && std::chrono::steady_clock::now() < end) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            } else if (verb == "ignoresigint") {
                ignoringSigint.store(true);
            } else if (verb == "exit") {
                std::_Exit(std::stoi(rest));
            }
        }
    }

    for (;;) {
        if (interrupted.load()) {
            writeAll(1, "{\"event\":\"didadivu_real_msquic_listener_stopped\",\"exit_reason\":\"sigint\"}\n");
            return 0;
        }
        if (stdinClosed.load() && !ignoringSigint.load()) {
            writeAll(1, "{\"event\":\"didadivu_stdin_closed\",\"action\":\"shutting_down\"}\n");
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}
