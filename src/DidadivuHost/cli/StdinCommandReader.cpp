/*
 * Waits in one thread for either input bytes or a wake-up byte on a private pipe, and passes the
 * input on to the line splitter. Stopping writes that byte and joins the thread, whereas a closed
 * or failing input is reported as the end of input. The mutex covers only starting and stopping;
 * the loop gets both descriptors by value.
 */
#include "DidadivuHost/cli/StdinCommandReader.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string_view>
#include <system_error>

namespace DidadivuHost::CLI {

StdinCommandReader::StdinCommandReader(Handlers handlers, DidadivuDiagnostics::EventLinePrinter& printer)
    : lines_(std::move(handlers), printer) {}

StdinCommandReader::~StdinCommandReader() { stop(); }

void StdinCommandReader::start(int fd) {
    std::lock_guard lock(threadMutex_);
    // A thread whose loop has ended stays joinable until stop(), so a second start() before that
    // does nothing.
    if (thread_.joinable()) return;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
    stopReadFd_ = fds[0];
    stopWriteFd_ = fds[1];
    const int stopFd = stopReadFd_;
    thread_ = std::thread([this, fd, stopFd] {
        ::pthread_setname_np(::pthread_self(), "didadivu-stdin");
        readLoop(fd, stopFd);
    });
}

void StdinCommandReader::stop() {
    std::lock_guard lock(threadMutex_);
    if (!thread_.joinable()) return;
    // The byte stays in the pipe, so a loop that is busy in a handler still finds it at its next
    // poll.
    const char wake = 1;
    while (::write(stopWriteFd_, &wake, 1) < 0 && errno == EINTR) {
    }
    // Joined before the pipe is closed, since the loop may still be polling its read end.
    thread_.join();
    ::close(stopWriteFd_);
    ::close(stopReadFd_);
    stopWriteFd_ = stopReadFd_ = -1;
}

void StdinCommandReader::readLoop(int fd, int stopFd) {
    std::array<char, 64 * 1024> chunk{};
    while (!lines_.ended()) {
        std::array<pollfd, 2> watched{{{fd, POLLIN, 0}, {stopFd, POLLIN, 0}}};
        const int ready = ::poll(watched.data(), watched.size(), -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            lines_.endOfInput();
            return;
        }
        // Tested before the input: a stop wins over waiting bytes and prints no end-of-input line.
        if (watched[1].revents != 0) return;
        if (watched[0].revents == 0) continue;
        if ((watched[0].revents & POLLNVAL) != 0) {
            lines_.endOfInput();
            return;
        }
        const ssize_t count = ::read(fd, chunk.data(), chunk.size());
        if (count < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            lines_.endOfInput();  // an unreadable input ends like a closed one
            return;
        }
        // A count of 0 makes an empty view, which receive() takes as the end of input; the loop
        // condition then ends the thread.
        lines_.receive(std::string_view(chunk.data(), static_cast<std::size_t>(count)));
    }
}

}  // namespace DidadivuHost::CLI
