/*
 * Creates a chain of folders in two passes. The first climbs from the target to the nearest folder
 * that exists and records the missing ones; the second makes those from the outermost inward, as
 * mkdir needs an existing parent. A last look confirms that the target is a directory.
 */
#include "Support/PrivateFolders.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

namespace Support {

void createPrivateFolders(const std::filesystem::path& folder) {
    if (folder.empty()) return;
    std::filesystem::path target = folder.lexically_normal();
    // Otherwise "a/b/" and its parent "a/b" would both be recorded for the same folder.
    if (!target.has_filename() && target != target.root_path()) target = target.parent_path();  // "a/b/"
    // The missing folders, the innermost first.
    std::vector<std::filesystem::path> missing;
    for (std::filesystem::path at = target; !at.empty();) {
        struct stat info {};
        if (::stat(at.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode))
                throw std::system_error(ENOTDIR, std::generic_category(), "cannot create " + folder.string());
            break;
        }
        // Only a missing entry is a reason to climb; errors such as EACCES end the call.
        if (errno != ENOENT)
            throw std::system_error(errno, std::generic_category(), "cannot create " + folder.string());
        missing.push_back(at);
        std::filesystem::path parent = at.parent_path();
        // The root is its own parent; a relative path ends with an empty parent instead.
        if (parent == at) break;
        at = std::move(parent);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        // EEXIST is accepted because another process may have made the folder since the first
        // pass.
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST)
            throw std::system_error(errno, std::generic_category(), "cannot create " + it->string());
    }
    struct stat info {};
    if (::stat(target.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        throw std::system_error(ENOTDIR, std::generic_category(), "cannot create " + folder.string());
}

}  // namespace Support
