#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <utility>

#include "Support/UniqueFd.h"

namespace DidadivuHost::Files {

// A folder held open by descriptor, so that what a request acts on stays the
// folder that was judged, whatever is renamed around it afterwards. The path
// is walked one component at a time beneath the folder before it (each opened
// O_PATH | O_NOFOLLOW); a symbolic link on the way is read and its text walked
// the same way, so the kernel never follows a link on our behalf and a /proc
// "magic" link is only text. The final operation on an item (create, rename,
// unlink, mkdir, open) is an *at() call on the descriptor of its folder with
// the item's own name, which never follows a link at that name.
class HeldFolder {
public:
    // Links followed in one walk, here and in the path rules' link resolution.
    static constexpr int maxLinkHops = 40;

    // The folder at the absolute `path`; nullopt with errno set when a
    // component is missing or not a folder, a link loops or the path is
    // relative.
    static std::optional<HeldFolder> open(const std::string& path);
    // The folder holding the item at `path` and the item's name, the name not
    // followed. The root has no such folder (EINVAL).
    static std::optional<std::pair<HeldFolder, std::string>> openParent(const std::string& path);
    // The folder `name` directly in this one, a link at `name` not followed.
    std::optional<HeldFolder> child(const std::string& name) const;

    int fd() const { return fd_.get(); }
    // Where the folder is now, as the kernel names it; nullopt when it has
    // been removed or the kernel cannot tell.
    std::optional<std::string> currentPath() const;
    // Where the folder open at `fd` is now.
    static std::optional<std::string> descriptorPath(int fd);
    // The current path joined with `name`.
    std::optional<std::string> currentPathOf(const std::string& name) const;
    // The folder's own status.
    bool status(struct stat& info) const;
    // The status of the entry `name`, a link at it not followed.
    bool entryStatus(const std::string& name, struct stat& info) const;
    // Whether nothing at all is at `name`.
    bool isNameFree(const std::string& name) const;
    // A descriptor to read the folder's entries with (for fdopendir).
    Support::UniqueFd openForReading() const;

private:
    explicit HeldFolder(Support::UniqueFd fd) : fd_(std::move(fd)) {}

    Support::UniqueFd fd_;
};

}  // namespace DidadivuHost::Files
