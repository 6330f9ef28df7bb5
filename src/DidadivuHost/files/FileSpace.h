#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace DidadivuHost::Files::FileSpace {

// Free bytes on top of which a write must leave room.
inline constexpr std::uint64_t freeSpaceMargin = 2147483648ULL;  // 2 GiB
// Items summed for a folder's size before giving up.
inline constexpr std::uint64_t maxSizedItems = 200000;

// Bytes available to the user on the volume holding `path`, or nothing when
// the volume cannot be asked.
std::optional<std::int64_t> availableCapacity(const std::string& path);

// Whether `capacity` leaves room for `bytes` plus the margin; never overflows.
bool hasRoomFor(std::int64_t capacity, std::uint64_t bytes);

// A file's size (following links), or the sum of the sizes of everything
// below a folder (links counted as links, not followed). Nothing when the
// path does not exist, the folder cannot be read or holds more than
// 200000 items.
std::optional<std::int64_t> sizeOfItem(const std::string& path);

}  // namespace DidadivuHost::Files::FileSpace
