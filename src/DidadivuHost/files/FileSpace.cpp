/*
 * Answers how much space a volume has, whether a write fits and how large an item is. The result
 * of availableCapacity is meant for hasRoomFor, which keeps the margin free. Nothing is cached or
 * reserved, so an answer describes only the moment of the call.
 */
#include "DidadivuHost/files/FileSpace.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <filesystem>
#include <limits>

namespace DidadivuHost::Files::FileSpace {

std::optional<std::int64_t> availableCapacity(const std::string& path) {
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) return std::nullopt;
    // f_bavail counts in units of f_frsize; f_bsize stands in where that is zero.
    const unsigned long long unit = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
    const unsigned long long blocks = info.f_bavail;
    constexpr auto maxValue = static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max());
    // Dividing first avoids overflow: with 4096-byte units, more than 2251799813685247 blocks
    // gives the maximum.
    if (unit != 0 && blocks > maxValue / unit) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(blocks * unit);
}

bool hasRoomFor(std::int64_t capacity, std::uint64_t bytes) {
    if (capacity < 0) return false;
    const auto available = static_cast<std::uint64_t>(capacity);
    // This check keeps the subtraction below from wrapping. With 3 GiB available, up to 1 GiB
    // fits.
    if (available < freeSpaceMargin) return false;
    return bytes <= available - freeSpaceMargin;
}

std::optional<std::int64_t> sizeOfItem(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    if (!S_ISDIR(info.st_mode)) return static_cast<std::int64_t>(info.st_size);

    namespace fs = std::filesystem;
    std::error_code ec;
    fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, ec);
    if (ec) return std::nullopt;
    std::int64_t total = 0;
    std::uint64_t items = 0;
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return std::nullopt;
        if (++items > maxSizedItems) return std::nullopt;
        struct stat item {};
        if (::lstat(it->path().c_str(), &item) == 0 && item.st_size > 0) {
            if (total > std::numeric_limits<std::int64_t>::max() - item.st_size) return std::nullopt;
            total += item.st_size;
        }
    }
    // A failed increment turns the iterator into the end iterator, so the loop can finish with an
    // error still set.
    if (ec) return std::nullopt;
    return total;
}

}  // namespace DidadivuHost::Files::FileSpace
