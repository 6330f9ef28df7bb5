/*
 * Walks an absolute path from the root to an O_PATH descriptor and then works relative to that
 * descriptor. open() does the walk, openParent() runs it on the path's parent and hands back the
 * last name unresolved, and child() goes one level down. The status and name queries go through
 * the held descriptor, so a rename of the folder does not redirect them.
 */
#include "DidadivuHost/files/HeldFolder.h"

#include "DidadivuHost/files/FileNameRules.h"
#include "DidadivuHost/files/FilePathRules.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <vector>

namespace DidadivuHost::Files {
namespace {

// With O_PATH, O_NOFOLLOW opens a symbolic link itself instead of failing. O_DIRECTORY must stay
// out, since it would reject the link before its text could be read.
constexpr int walkFlags = O_PATH | O_NOFOLLOW | O_CLOEXEC;

std::deque<std::string> components(std::string_view path) {
    std::vector<std::string> parts = pathComponents(path);
    return {std::make_move_iterator(parts.begin()), std::make_move_iterator(parts.end())};
}

}  // namespace

std::optional<HeldFolder> HeldFolder::open(const std::string& path) {
    // The kernel takes C strings, so a name with a NUL inside would be cut short and another item
    // opened.
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) {
        errno = EINVAL;
        return std::nullopt;
    }
    Support::UniqueFd current(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!current) return std::nullopt;
    std::deque<std::string> pending = components(path);
    int hops = 0;
    while (!pending.empty()) {
        const std::string part = std::move(pending.front());
        pending.pop_front();
        if (part == ".") continue;
        // ".." needs no case of its own: it is opened from the folder actually reached, links
        // already resolved, and at the root it stays there.
        Support::UniqueFd next(::openat(current.get(), part.c_str(), walkFlags));
        if (!next) return std::nullopt;
        struct stat info {};
        if (::fstat(next.get(), &info) != 0) return std::nullopt;
        if (S_ISDIR(info.st_mode)) {
            current = std::move(next);
            continue;
        }
        if (!S_ISLNK(info.st_mode)) {
            errno = ENOTDIR;
            return std::nullopt;
        }
        // The count covers the whole walk, not one component: 40 links pass, the 41st fails.
        if (++hops > maxLinkHops) {
            errno = ELOOP;
            return std::nullopt;
        }
        // The text of the very link that was opened.
        std::vector<char> text(PATH_MAX + 1);
        // The empty name makes readlinkat read the link behind `next`, so replacing the entry
        // after openat cannot change the text. No terminator is written; `length` alone bounds it.
        const ssize_t length = ::readlinkat(next.get(), "", text.data(), text.size() - 1);
        if (length <= 0) {
            // A length of 0 is no error to the kernel, so errno has to be set by hand.
            if (length == 0) errno = ENOENT;
            return std::nullopt;
        }
        const std::string_view linkText(text.data(), static_cast<std::size_t>(length));
        std::deque<std::string> linkParts = components(linkText);
        // Pushed back to front so the link's parts come out in order, ahead of what was still
        // pending. For /a/b/c with b linking to "../x", pending goes from [c] to [.., x, c] and
        // the walk ends at /x/c.
        for (auto it = linkParts.rbegin(); it != linkParts.rend(); ++it) pending.push_front(std::move(*it));
        // A relative target goes on from `current`, which is still the folder containing the link;
        // an absolute one starts over at the root.
        if (linkText.front() == '/') {
            current = Support::UniqueFd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (!current) return std::nullopt;
        }
    }
    return HeldFolder(std::move(current));
}

std::optional<std::pair<HeldFolder, std::string>> HeldFolder::openParent(const std::string& path) {
    std::string name = FileNameRules::lastPathComponent(path);
    if (path.empty() || path.front() != '/' || name.empty() || name == "." || name == "..") {
        errno = EINVAL;
        return std::nullopt;
    }
    std::optional<HeldFolder> folder = open(FileNameRules::parentPath(path));
    if (!folder) return std::nullopt;
    return std::pair<HeldFolder, std::string>(std::move(*folder), std::move(name));
}

std::optional<HeldFolder> HeldFolder::child(const std::string& name) const {
    Support::UniqueFd next(::openat(fd(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return std::nullopt;
    return HeldFolder(std::move(next));
}

std::optional<std::string> HeldFolder::descriptorPath(int fd) {
    std::vector<char> buffer(PATH_MAX + 1);
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(link.c_str(), buffer.data(), buffer.size() - 1);
    // Descriptors without a path, such as pipes, give a text that does not begin with a slash.
    if (length <= 0 || buffer[0] != '/') return std::nullopt;
    std::string path(buffer.data(), static_cast<std::size_t>(length));
    // A removed folder: its last name is not a place any more.
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_nlink == 0) return std::nullopt;
    return path;
}

std::optional<std::string> HeldFolder::currentPath() const { return descriptorPath(fd()); }

std::optional<std::string> HeldFolder::currentPathOf(const std::string& name) const {
    std::optional<std::string> folder = currentPath();
    if (!folder) return std::nullopt;
    return FileNameRules::joinPath(*folder, name);
}

bool HeldFolder::status(struct stat& info) const { return ::fstat(fd(), &info) == 0; }

bool HeldFolder::entryStatus(const std::string& name, struct stat& info) const {
    return ::fstatat(fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

bool HeldFolder::isNameFree(const std::string& name) const {
    struct stat info {};
    if (entryStatus(name, info)) return false;
    // Any other error, such as EACCES, leaves open whether something is there, so the name counts
    // as taken.
    return errno == ENOENT || errno == ENOTDIR;
}

Support::UniqueFd HeldFolder::openForReading() const {
    // An O_PATH descriptor cannot be read from. Opening "." beneath it gives a readable one for
    // the same folder, with a read position of its own.
    return Support::UniqueFd(::openat(fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

}  // namespace DidadivuHost::Files
