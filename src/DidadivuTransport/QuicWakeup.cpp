#include "DidadivuTransport/QuicWakeup.h"

#include <sys/eventfd.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>

#include "DidadivuTransport/QuicStatus.h"

namespace DidadivuTransport {

QuicWakeup::QuicWakeup() {
    fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd_ < 0) ensureQuicStatus(errno, "eventfd");
}

QuicWakeup::~QuicWakeup() {
    if (fd_ >= 0) ::close(fd_);
}

void QuicWakeup::wake() {
    std::uint64_t one = 1;
    // A full counter already wakes the thread; nothing else can fail here.
    [[maybe_unused]] ssize_t n = ::write(fd_, &one, sizeof one);
}

void QuicWakeup::drain() {
    std::uint64_t value = 0;
    [[maybe_unused]] ssize_t n = ::read(fd_, &value, sizeof value);
}

}  // namespace DidadivuTransport
