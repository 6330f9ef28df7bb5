#include "Support/ClientText.h"

namespace Support {

namespace {

constexpr std::string_view ellipsis = "\xE2\x80\xA6";  // U+2026

bool isContinuationByte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

}  // namespace

std::string boundedClientText(std::string_view text) {
    if (text.size() <= maxClientTextBytes) return std::string(text);
    std::size_t end = maxClientTextBytes - ellipsis.size();
    // Back to the first byte of the character that would be split; text that
    // is not UTF-8 at all is cut after at most three steps back.
    for (int step = 0; step < 3 && end > 0 && isContinuationByte(text[end]); ++step) --end;
    std::string cut(text.substr(0, end));
    cut += ellipsis;
    return cut;
}

}  // namespace Support
