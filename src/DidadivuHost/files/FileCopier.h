#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>

namespace DidadivuHost::Files::FileCopier {

// What a copy must not reproduce. A refused entry fails the whole copy like
// any other failing entry (FileSystemError of kind protectedItem).
struct Guard {
    // A file or folder, by its status, that must not be read.
    std::function<bool(const struct stat&)> refusesItem;
    // A symbolic link with the text `linkText` that must not be created at
    // `linkPath`.
    std::function<bool(const std::string& linkPath, const std::string& linkText)> refusesLink;
};

// Copies `source` to `target` without following symbolic links: a link is
// copied as a link, folders recursively, regular files with their mode and
// modification time. Devices, FIFOs and sockets are refused. Returns false,
// having done nothing, when something is at `target` already. Any other
// failure throws FileSystemError after removing what the copy created.
bool copyItem(const std::string& source, const std::string& target, const Guard& guard = {});

// Renames `source` to `target` without ever replacing an existing entry;
// across file systems copies it (under `guard`) and then removes the source.
// Returns false, having done nothing, when something is at `target` already;
// other failures throw FileSystemError.
bool moveItem(const std::string& source, const std::string& target, const Guard& guard = {});

}  // namespace DidadivuHost::Files::FileCopier
