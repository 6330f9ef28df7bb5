#include "DidadivuClipboard/ClipboardTextLimits.h"

namespace DidadivuClipboard {

std::pair<std::string, bool> ClipboardTextLimits::truncatingToLimit(std::string_view text) {
    const auto limit = static_cast<std::size_t>(maxTextBytes);
    if (text.size() <= limit) return {std::string(text), false};
    // Step back from the byte just past the limit to the start of the code
    // point that contains it; that code point is dropped whole.
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return {std::string(text.substr(0, cut)), true};
}

}  // namespace DidadivuClipboard
