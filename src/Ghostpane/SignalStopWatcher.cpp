/*
 * Turns SIGTERM and SIGINT into data on a descriptor and waits for it with a time limit. The
 * constructor prepares the signals and opens the descriptor; waitForStop alternates between
 * reading and polling, and once a signal is read, stopped_ stays true for later calls.
 */
#include "Ghostpane/SignalStopWatcher.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

namespace Ghostpane {

SignalStopWatcher::SignalStopWatcher() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    // Block first so that a signal arriving now waits in the queue.
    if (sigprocmask(SIG_BLOCK, &set, nullptr) != 0)
        throw std::system_error(errno, std::generic_category(), "sigprocmask");
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    fd_ = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "signalfd");
}

SignalStopWatcher::~SignalStopWatcher() {
    if (fd_ >= 0) ::close(fd_);
}

bool SignalStopWatcher::waitForStop(std::chrono::milliseconds duration) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + duration;
    while (!stopped_) {
        signalfd_siginfo info{};
        // Reading before looking at the time lets a zero duration still notice a waiting signal.
        const ssize_t n = ::read(fd_, &info, sizeof info);
        if (n == static_cast<ssize_t>(sizeof info)) {
            stopped_ = true;
            break;
        }
        // Rounding up turns 0.4 ms into 1 ms, which avoids a busy loop of zero-length polls.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        pollfd pfd{fd_, POLLIN, 0};
        // The cap keeps the value within int; longer waits just loop.
        const int ready = ::poll(&pfd, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60'000)));
        if (ready < 0 && errno != EINTR) {
            // Never spin: wait out the rest of the interval.
            std::this_thread::sleep_for(left);
            break;
        }
    }
    return stopped_;
}

}  // namespace Ghostpane
