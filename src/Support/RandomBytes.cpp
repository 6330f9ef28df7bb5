/*
 * Fills a buffer by calling the given read function until no byte is left to write; an empty
 * buffer causes no call.
 */
#include "Support/RandomBytes.h"

#include <cerrno>
#include <system_error>

namespace Support {

void fillRandomBytes(std::span<std::uint8_t> out, const RandomRead& read) {
    std::size_t filled = 0;
    while (filled < out.size()) {
        const ssize_t count = read(out.data() + filled, out.size() - filled, 0);
        if (count < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "cannot read random bytes");
        }
        // getrandom(2) never reads nothing; a source that does would spin here.
        if (count == 0 || static_cast<std::size_t>(count) > out.size() - filled)
            throw std::system_error(EIO, std::generic_category(), "cannot read random bytes");
        // After a short read of 10 out of 16 bytes, the next call asks for 6 at offset 10.
        filled += static_cast<std::size_t>(count);
    }
}

}  // namespace Support
