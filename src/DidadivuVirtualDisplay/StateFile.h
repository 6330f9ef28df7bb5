#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace DidadivuVirtualDisplay {

// Ghostpane's state file never comes near this; a larger file is not read.
inline constexpr std::size_t maximumStateFileBytes = 64 * 1024;

// The display identifiers of a state file's text, in order: the text is split
// at line feeds, empty lines dropped, each line trimmed of white space, and
// every line that reads as a non-zero unsigned 32-bit decimal number kept.
std::vector<std::uint32_t> parseDisplayIdentifiers(std::string_view text);

// The file's text when it is a regular file (links are not followed) of at
// most maximumStateFileBytes holding valid UTF-8; none otherwise.
std::optional<std::string> readStateFileText(const std::filesystem::path& path);

// "didadivu_vd_" + a new upper-case UUID + ".txt" inside `folder`.
std::filesystem::path newStateFilePath(const std::filesystem::path& folder);

}  // namespace DidadivuVirtualDisplay
