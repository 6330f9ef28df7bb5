/*
 * Turns the command line into Options and works out the final list of display sizes. Parsing is
 * lenient: unknown arguments, unreadable numbers and malformed size entries are skipped without an
 * error, and the values set before stay in force. parseArguments has no side effects and returns
 * nothing when help is wanted; parseOptions wraps it, prints the usage and ends the process.
 * Limits on the number of displays are applied later, in resolvedSizes.
 */
#include "Ghostpane/Options.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace Ghostpane {
namespace {

constexpr std::string_view usage =
    "Usage: Ghostpane --count N [--width W --height H | --sizes WxH,WxH] [--state-file <path>]\n"
    "\n"
    "Options:\n"
    "  --count N          Number of virtual displays to create (default: 1)\n"
    "  --width W          Display width in pixels (default: 1920)\n"
    "  --height H         Display height in pixels (default: 1080)\n"
    "  --sizes WxH,WxH    Per-display sizes; overrides --width/--height and\n"
    "                     --count so each display can match a real monitor\n"
    "  --state-file PATH  Write display IDs (one per line) to this file\n"
    "  --help             Show this help message\n"
    "\n"
    "Output:\n"
    "  Prints \"VD_DISPLAY_ID:<id>\" to stdout for each created display and\n"
    "  writes the IDs (one per line) to the state file.\n"
    "  Exits when terminated (SIGTERM/SIGINT).";

// Tab and the Unicode space separators (general category Zs) in UTF-8.
// Line breaks are deliberately not among them.
constexpr std::array<std::string_view, 18> blanks = {"\t",     " ",      "\u00A0", "\u1680", "\u2000", "\u2001",
                                                     "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007",
                                                     "\u2008", "\u2009", "\u200A", "\u202F", "\u205F", "\u3000"};

// Goes round until a whole pass removes nothing, because one blank can hide another that stands
// earlier in the table. For U+3000 followed by a tab, the first pass removes U+3000 and the second
// the tab.
std::string_view trimBlanks(std::string_view text) {
    bool changed = true;
    while (changed && !text.empty()) {
        changed = false;
        for (auto blank : blanks) {
            if (text.starts_with(blank)) {
                text.remove_prefix(blank.size());
                changed = true;
            }
            if (text.ends_with(blank)) {
                text.remove_suffix(blank.size());
                changed = true;
            }
        }
    }
    return text;
}

// Splits at every `separator`, dropping empty pieces.
std::vector<std::string_view> splitNonEmpty(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    // For "a,,b" the pieces are [0,1) and [3,4), and the empty one at 2 is dropped. After the last
    // piece start is size + 1, which ends the loop.
    while (start <= text.size()) {
        const auto end = std::min(text.find(separator, start), text.size());
        if (end > start) pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

// "1920X1080" becomes 1920 by 1080. "1920x1080x60" has three parts and is rejected, and so is
// "1920 x 1080", since blanks are trimmed at the ends of the entry but not around the x.
std::optional<Size> parseSizeEntry(std::string_view entry) {
    std::string lowered(trimBlanks(entry));
    // Changes ASCII letters alone, so the bytes of other UTF-8 characters stay as they are.
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    const auto parts = splitNonEmpty(lowered, 'x');
    if (parts.size() != 2) return std::nullopt;
    const auto width = parseInteger(parts[0]);
    const auto height = parseInteger(parts[1]);
    if (!width || !height || *width < 1 || *height < 1) return std::nullopt;
    return Size{*width, *height};
}

}  // namespace

std::string_view usageText() { return usage; }

// Accepts an optional single sign followed by digits and nothing else: "+5" gives 5, while "",
// "-", "--5" and "5px" give nothing. The sign is taken off by hand because std::from_chars does
// not accept a plus.
std::optional<std::int64_t> parseInteger(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // The empty test is needed for a lone sign, as all_of is true for an empty range.
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    // Parse with the sign attached so that the most negative value fits.
    std::string signedText = negative ? "-" : "";
    signedText.append(text);
    std::int64_t value = 0;
    const auto* end = signedText.data() + signedText.size();
    const auto [ptr, ec] = std::from_chars(signedText.data(), end, value);
    // A number outside the 64-bit range ends here as nothing instead of being cut to the nearest
    // limit.
    if (ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

std::vector<Size> parseSizes(std::string_view text) {
    std::vector<Size> sizes;
    for (auto entry : splitNonEmpty(text, ',')) {
        // A bad entry is left out and the later ones move up: "1920x1080,foo,1280x720" gives two
        // sizes.
        if (auto size = parseSizeEntry(entry)) sizes.push_back(*size);
    }
    return sizes;
}

std::vector<Size> Options::resolvedSizes() const {
    std::vector<Size> result;
    // Clamped while still signed, so a negative count becomes 1 and not a huge unsigned number.
    const auto wanted = static_cast<std::size_t>(std::clamp<std::int64_t>(count, 1, maximumDisplayCount));
    const auto fromSizes = std::min(sizes.size(), maximumDisplayCount);
    // Listed sizes come first, and width x height fills up to the count. One listed size with a
    // count of 3 gives two fillers; three listed sizes with a count of 1 stay three.
    result.assign(sizes.begin(), sizes.begin() + static_cast<std::ptrdiff_t>(fromSizes));
    while (result.size() < wanted) result.push_back(Size{width, height});
    return result;
}

std::optional<Options> parseArguments(const std::vector<std::string>& arguments) {
    Options options;
    auto setNumber = [](std::int64_t& field, const std::string& value) {
        // An unreadable value keeps the field as it was, while 0 or a negative number becomes 1.
        if (auto number = parseInteger(value)) field = std::max<std::int64_t>(*number, 1);
    };
    // Starts at 1 because the first argument is the program name.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const auto& argument = arguments[i];
        // Help wins over options already read, but not when it stands in a value's place: after
        // "--state-file", the text "--help" is taken as the path.
        if (argument == "--help" || argument == "-h") return std::nullopt;
        const bool takesValue = argument == "--count" || argument == "--width" || argument == "--height" ||
                                argument == "--sizes" || argument == "--state-file";
        // An unknown argument is skipped alone, so the one after it is examined as an option. An
        // option at the very end without its value is ignored.
        if (!takesValue || i + 1 >= arguments.size()) continue;
        // Steps past the value, so it is not read as an option itself. When an option is repeated,
        // the last usable value counts.
        const auto& value = arguments[++i];
        if (argument == "--count")
            setNumber(options.count, value);
        else if (argument == "--width")
            setNumber(options.width, value);
        else if (argument == "--height")
            setNumber(options.height, value);
        else if (argument == "--sizes")
            options.sizes = parseSizes(value);
        else
            options.stateFile = value;
    }
    return options;
}

// Does not return when help is asked for: the process ends with status 0, so call it before
// anything that needs cleaning up exists.
Options parseOptions(const std::vector<std::string>& arguments) {
    auto options = parseArguments(arguments);
    if (!options) {
        std::fwrite(usage.data(), 1, usage.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
        std::exit(0);
    }
    return *options;
}

// Text for the log, such as "1920x1080, 1280x720"; an empty list gives an empty text.
std::string describeSizes(const std::vector<Size>& sizes) {
    std::string text;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        if (i > 0) text += ", ";
        text += std::to_string(sizes[i].width) + "x" + std::to_string(sizes[i].height);
    }
    return text;
}

}  // namespace Ghostpane
