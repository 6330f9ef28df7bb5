#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace DidadivuHost::Files {
class HeldFolder;
}

namespace DidadivuHost::Files::FileNameRules {

// Largest UTF-8 length of a new name.
inline constexpr std::size_t maxNameBytes = 255;
// Numbered names tried before the last-resort name.
inline constexpr int maxNumberedNames = 1000;

// Trims white space from both ends and returns the name, or throws
// FileOperationError::refused("invalid name: " + the name as given) for an
// empty name, "." and "..", a name with "/", NUL, a control character or a
// bidirectional control, a name of more than 255 UTF-8 bytes and text that
// is not UTF-8.
std::string sanitizedName(std::string_view proposed);

// `folder` + "/" + `name` ("/" + name for the root).
std::string joinPath(std::string_view folder, std::string_view name);
// The last component ("" for "/"); trailing slashes are ignored.
std::string lastPathComponent(std::string_view path);
// The folder holding `path` ("/" for top-level items).
std::string parentPath(std::string_view path);

// Base and extension: "photo.jpg" -> ("photo", "jpg"); "README", ".bashrc"
// and "name." have no extension.
struct NameParts {
    std::string base;
    std::string extension;
};
NameParts splitExtension(std::string_view name);

// A free name within a held folder: `name` when nothing at all is there
// (links included); else "base (n).ext" for the first free n in 1...1000;
// else the same form with 8 characters of a new UUID in place of n.
std::string uniqueDestinationName(const HeldFolder& folder, std::string_view name);

}  // namespace DidadivuHost::Files::FileNameRules
