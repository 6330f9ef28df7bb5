/*
 * Records the device and inode pairs found in and below a set of folders, then tells whether a
 * given file is among them. collect() fills the list by a bounded depth-first walk, then sorts it
 * and drops duplicates; contains() relies on that order for its binary search.
 */
#include "DidadivuHost/files/ProtectedFileIdentities.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "DidadivuHost/files/FilePathRules.h"

namespace DidadivuHost::Files {
namespace {

struct CloseDir {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

ProtectedFileIdentities ProtectedFileIdentities::collect(const std::vector<std::string>& folders) {
    ProtectedFileIdentities identities;
    // One budget is shared by all folders: if the first uses 1000 entries, 24 remain for the
    // others. The listed folders themselves are added without being counted.
    std::size_t budget = maxEntries;
    for (const std::string& folder : folders) {
        if (folder.empty() || folder.front() != '/' || FilePathRules::holdsNul(folder)) continue;
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat info {};
        if (::fstat(fd, &info) == 0) identities.add(info);
        identities.walk(fd, 1, budget);  // takes the descriptor
    }
    std::sort(identities.identities_.begin(), identities.identities_.end());
    identities.identities_.erase(std::unique(identities.identities_.begin(), identities.identities_.end()),
                                 identities.identities_.end());
    return identities;
}

void ProtectedFileIdentities::add(const struct stat& info) { identities_.emplace_back(info.st_dev, info.st_ino); }

void ProtectedFileIdentities::walk(int folderFd, int depth, std::size_t& budget) {
    std::unique_ptr<DIR, CloseDir> dir(::fdopendir(folderFd));
    // Once fdopendir succeeds the stream owns the descriptor and closedir closes it; on failure it
    // is still ours to close.
    if (!dir) {
        ::close(folderFd);
        return;
    }
    while (budget > 0) {
        const dirent* item = ::readdir(dir.get());
        if (item == nullptr) break;
        const std::string_view name = item->d_name;
        if (name == "." || name == "..") continue;
        --budget;
        struct stat info {};
        if (::fstatat(::dirfd(dir.get()), item->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISLNK(info.st_mode)) continue;
        add(info);
        // Depth starts at 1, so with a limit of 3 the item folder/a/b/c is recorded, but c is not
        // opened.
        if (!S_ISDIR(info.st_mode) || depth >= maxDepth) continue;
        // O_NOFOLLOW matters although links were skipped above: the entry may have been replaced
        // since fstatat.
        const int child = ::openat(::dirfd(dir.get()), item->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child >= 0) walk(child, depth + 1, budget);
    }
}

bool ProtectedFileIdentities::contains(const struct stat& info) const {
    return std::binary_search(identities_.begin(), identities_.end(),
                              std::pair<dev_t, ino_t>(info.st_dev, info.st_ino));
}

// stat follows links, so a link elsewhere that leads to a recorded file matches too.
bool ProtectedFileIdentities::containsPath(const std::string& path) const {
    if (identities_.empty() || FilePathRules::holdsNul(path)) return false;
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && contains(info);
}

}  // namespace DidadivuHost::Files
