#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "DidadivuProtocol/FileEntry.h"

namespace DidadivuHost::Files {

class FileNameCollator;
class HeldFolder;

namespace FileListing {

// Entries of one folder listing at most.
inline constexpr std::size_t maxEntries = 5000;

// The entries of a held folder, read and examined beneath its descriptor
// (hidden ones included, "." and ".." not, items that do not exist following
// links skipped), folders first, each group in the collator's order, equal
// names in listing order. Names that are not UTF-8 are shown with U+FFFD.
// Throws FileSystemError when the folder cannot be read or holds more than
// 5000 entries.
std::vector<DidadivuProtocol::FileEntry> listDirectory(const HeldFolder& folder, const FileNameCollator& collator);

}  // namespace FileListing
}  // namespace DidadivuHost::Files
