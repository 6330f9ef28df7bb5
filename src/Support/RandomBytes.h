#pragma once

#include <sys/random.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace Support {

// A getrandom(2)-like read: fills up to `size` bytes, returns how many, or -1
// with errno set.
using RandomRead = std::function<ssize_t(void* out, std::size_t size, unsigned int flags)>;

// Fills `out` from the kernel's random source, reading again after an
// interruption (EINTR) and after a short read. Waits, only at boot, until the
// source is initialized. Throws std::system_error when the source fails:
// never returns with bytes left unfilled.
void fillRandomBytes(std::span<std::uint8_t> out, const RandomRead& read = ::getrandom);

}  // namespace Support
