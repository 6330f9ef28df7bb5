#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Ghostpane {

// One display size in pixels.
struct Size {
    std::int64_t width = 0;
    std::int64_t height = 0;

    bool operator==(const Size&) const = default;
};

// The resolved list never holds more entries than this: a count of millions
// would otherwise fill memory and keep the program creating displays for ever.
inline constexpr std::size_t maximumDisplayCount = 64;

// The command line as parsed once at start.
struct Options {
    std::int64_t count = 1;
    std::int64_t width = 1920;
    std::int64_t height = 1080;
    std::vector<Size> sizes;
    std::optional<std::string> stateFile;

    // The sizes for which displays are created, one display per entry, in
    // order: the given sizes, padded with width x height up to count (never
    // shortened to count). Never empty.
    std::vector<Size> resolvedSizes() const;

    bool operator==(const Options&) const = default;
};

// The usage text, without the final line feed.
std::string_view usageText();

// An optional single sign, then ASCII digits only, fitting in 64 bits.
std::optional<std::int64_t> parseInteger(std::string_view text);

// The valid "WxH" entries of a comma-separated list, in order; invalid
// entries are dropped without a message.
std::vector<Size> parseSizes(std::string_view text);

// Parses the whole argument list (program path first). Returns nothing when
// "--help" or "-h" was given; malformed values are ignored.
std::optional<Options> parseArguments(const std::vector<std::string>& arguments);

// As parseArguments, but "--help" or "-h" prints the usage text on standard
// output and ends the process with status 0.
Options parseOptions(const std::vector<std::string>& arguments);

// "1920x1080, 1280x720": the sizes as the start message shows them.
std::string describeSizes(const std::vector<Size>& sizes);

}  // namespace Ghostpane
