#pragma once

#include <string>

namespace DidadivuHost::FileCopier {

// Copies `source` to `target` without following symbolic links: a link is
// copied as a link, folders recursively, regular files with their mode and
// modification time. Devices, FIFOs and sockets are refused. Returns false,
// having done nothing, when something is at `target` already. Any other
// failure throws FileSystemError after removing what the copy created.
bool copyItem(const std::string& source, const std::string& target);

// Renames `source` to `target` without ever replacing an existing entry;
// across file systems copies it and then removes the source. Returns false,
// having done nothing, when something is at `target` already; other
// failures throw FileSystemError.
bool moveItem(const std::string& source, const std::string& target);

}  // namespace DidadivuHost::FileCopier
