#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace DidadivuClipboard {

// The protocol's limit on clipboard texts.
struct ClipboardTextLimits {
    static constexpr std::int64_t maxTextBytes = 65536;

    // The longest prefix of at most maxTextBytes UTF-8 bytes that ends on a
    // code point boundary, and whether anything was cut. `text` is valid UTF-8.
    static std::pair<std::string, bool> truncatingToLimit(std::string_view text);
};

}  // namespace DidadivuClipboard
