#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Support {

// The most bytes of one text from a peer that the host puts in a line it
// prints (event lines, standard error): a device name, a disconnect reason,
// a path, any field it echoes.
inline constexpr std::size_t maxClientTextBytes = 256;

// The text as a printed line may carry it: unchanged when it fits in
// maxClientTextBytes, else cut on a UTF-8 character boundary and ended with
// "…" (U+2026), the whole still within maxClientTextBytes.
std::string boundedClientText(std::string_view text);

}  // namespace Support
