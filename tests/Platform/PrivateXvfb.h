/*
 * Starts an Xvfb and learns its display from the server itself, which picks a free number and
 * writes it to the pipe given with -displayfd. The constructor blocks on that pipe until the
 * number or end of file arrives, and the destructor ends and reaps the server. An empty name means
 * that no number was reported.
 */
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace PlatformTesting {

// An Xvfb of the test's own on a free display number.
class PrivateXvfb {
public:
    PrivateXvfb() {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "640x480x24",
                   static_cast<char*>(nullptr));
            // _exit skips the exit handlers and buffered output that the fork has copied from the
            // test process.
            _exit(127);
        }
        // While the parent held its own write end, read would never see end of file if Xvfb failed
        // to start.
        close(fds[1]);
        char buffer[32] = {};
        std::size_t used = 0;
        while (used < sizeof buffer - 1) {
            const ssize_t got = read(fds[0], buffer + used, 1);
            // The server ends the number with a newline, so "7\n" becomes the name ":7".
            if (got <= 0 || buffer[used] == '\n') break;
            ++used;
        }
        close(fds[0]);
        if (used > 0) name_ = ":" + std::string(buffer, used);
    }
    ~PrivateXvfb() { stop(); }

    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        // Turns a later stop, such as the destructor's, into a no-op, so no signal goes to a pid
        // that may be in use again.
        pid_ = -1;
    }
    const std::string& name() const { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_;
};

}  // namespace PlatformTesting
