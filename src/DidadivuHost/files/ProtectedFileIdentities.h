#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace DidadivuHost::Files {

// The device and inode numbers of the host's private folders, of the folders
// below them and of the files in them, taken at one moment. A hard link to a
// private file made elsewhere, or a second mount of a private folder, carries
// one of these identities under another path. Cheap: the private folders hold
// a handful of files; the walk stops after `maxEntries` entries and
// `maxDepth` levels, whatever lies there.
class ProtectedFileIdentities {
public:
    static constexpr std::size_t maxEntries = 1024;
    static constexpr int maxDepth = 3;

    ProtectedFileIdentities() = default;

    // Walks each folder (following a link at the folder itself, none below
    // it). Folders that do not exist add nothing.
    static ProtectedFileIdentities collect(const std::vector<std::string>& folders);

    bool contains(const struct stat& info) const;
    // Whether the item at `path` (links followed) is one of them; false when
    // nothing is there.
    bool containsPath(const std::string& path) const;

private:
    void add(const struct stat& info);
    void walk(int folderFd, int depth, std::size_t& budget);

    std::vector<std::pair<dev_t, ino_t>> identities_;  // sorted, unique
};

}  // namespace DidadivuHost::Files
