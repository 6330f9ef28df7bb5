#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>

#include "DidadivuHost/files/HeldFolder.h"

namespace DidadivuHost::Files::FileCopier {

// What a copy must not reproduce. A refused entry fails the whole copy like
// any other failing entry (FileSystemError of kind protectedItem).
struct Guard {
    // A file or folder, by its status, that must not be read.
    std::function<bool(const struct stat&)> refusesItem;
    // A symbolic link with the text `linkText` that must not be created at
    // `linkPath` (where the folder it goes in is now).
    std::function<bool(const std::string& linkPath, const std::string& linkText)> refusesLink;
};

// One entry of a held folder: the item `name` in `folder`, never followed if
// it is a link. `path` names it in error texts only.
struct Entry {
    const HeldFolder& folder;
    std::string name;
    std::string path;
};

// Copies `source` to `target` without following symbolic links: a link is
// copied as a link, folders recursively, regular files with their mode and
// modification time; every entry is opened or created beneath the descriptor
// of its folder. Devices, FIFOs and sockets are refused. Returns false,
// having done nothing, when something is at `target` already. Any other
// failure throws FileSystemError after removing what the copy created.
bool copyItem(const Entry& source, const Entry& target, const Guard& guard = {});

// Renames `source` to `target` without ever replacing an existing entry;
// across file systems copies it (under `guard`) and then removes the source.
// Returns false, having done nothing, when something is at `target` already;
// other failures throw FileSystemError.
bool moveItem(const Entry& source, const Entry& target, const Guard& guard = {});

// Removes the entry `name` of the folder open at `folderFd` and, for a
// folder, everything below it, never following a link. Returns 0 or the
// first failure's errno.
int removeItem(int folderFd, const std::string& name);

}  // namespace DidadivuHost::Files::FileCopier
