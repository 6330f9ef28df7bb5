/*
 * Sleeps in poll on two descriptors: the caller's and an eventfd that wake() writes to. The
 * eventfd's counter holds a wake until some wait reads it.
 */
#include "DidadivuCapture/ScreenChangeWaiter.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace DidadivuCapture {

ScreenChangeWaiter::ScreenChangeWaiter() : wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ScreenChangeWaiter::Outcome ScreenChangeWaiter::wait(int descriptor) {
    pollfd fds[2] = {{wakeFd_.get(), POLLIN, 0}, {descriptor, POLLIN, 0}};
    for (;;) {
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return Outcome::changed;  // let the reader look
        break;
    }
    // Tested first, so a wake wins over a simultaneous change. The read resets the counter to 0:
    // three wakes before one wait end only that wait.
    if (fds[0].revents != 0) {
        std::uint64_t count = 0;
        (void)!::read(wakeFd_.get(), &count, sizeof count);
        return Outcome::woken;
    }
    return Outcome::changed;
}

void ScreenChangeWaiter::wake() noexcept {
    const std::uint64_t one = 1;
    (void)!::write(wakeFd_.get(), &one, sizeof one);
}

}  // namespace DidadivuCapture
