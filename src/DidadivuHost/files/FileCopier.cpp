/*
 * Copies, moves and removes file system entries relative to open folder descriptors, so that the
 * path strings serve only for error texts and joining. A copy looks at the entry's type, hands it
 * to the routine for links, folders or regular files, and comes back to the same dispatch for the
 * children of a folder. A shared run record notes whether the top-level target was made, which
 * decides if a failed copy has anything to remove. A move tries a rename first and falls back to
 * copy and removal only across file systems.
 */
#include "DidadivuHost/files/FileCopier.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "DidadivuHost/files/FileNameRules.h"
#include "DidadivuHost/files/FileServiceError.h"
#include "Support/UniqueFd.h"

namespace DidadivuHost::Files::FileCopier {
namespace {

struct CloseDir {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// Thrown inside the copy when the top-level target exists already.
struct TargetExists {};

// The verb and path are joined into one text: "open" and "/a/b" give "cannot open /a/b".
[[noreturn]] void fail(int error, const std::string& what, const std::string& path) {
    throw FileSystemError::fromErrno(error, "cannot " + what + " " + path);
}

// Lets the kernel copy where it can and changes for good to a read and write loop once that is not
// supported for this pair of files.
void copyBytes(int from, int to, const std::string& source) {
    bool plain = false;
    std::vector<char> buffer;
    for (;;) {
        if (!plain) {
            // Null offsets make the call use and advance both file positions, so the plain loop
            // can take over in the middle of the file without repeating or skipping bytes.
            const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
            if (n > 0) continue;
            if (n == 0) return;
            if (errno == EINTR) continue;
            // These errors mean that the kernel copy does not work here, not that the data is bad;
            // other errors, such as a full disk, fail the copy.
            if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
                fail(errno, "copy", source);
            plain = true;
            buffer.resize(1 << 20);
        }
        const ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            fail(errno, "read", source);
        }
        if (got == 0) return;
        std::size_t written = 0;
        // A write may take fewer bytes than offered: if 300 of 1000 are taken, the next round
        // offers the 700 from position 300.
        while (written < static_cast<std::size_t>(got)) {
            const ssize_t n = ::write(to, buffer.data() + written, static_cast<std::size_t>(got) - written);
            if (n < 0) {
                if (errno == EINTR) continue;
                fail(errno, "copy", source);
            }
            written += static_cast<std::size_t>(n);
        }
    }
}

// Creating an entry at `target`: EEXIST at the top means the name was taken.
[[noreturn]] void failCreate(int error, const std::string& target, bool top) {
    if (top && error == EEXIST) throw TargetExists{};
    fail(error, "create", target);
}

[[noreturn]] void refuse(const std::string& path) {
    throw FileSystemError::limit(FileSystemError::protectedItem, "protected item: " + path);
}

// One copy under way: its guard and whether the top-level target exists yet.
struct CopyRun {
    const Guard& guard;
    // Set only after the top-level create call succeeded, so that the clean-up never removes an
    // entry which this run did not make.
    bool created = false;
};

// Declared early because copyFolder() and copyEntry() call each other.
void copyEntry(int fromFolder, const std::string& fromName, int toFolder, const std::string& toName,
               const std::string& source, const std::string& target, bool top, CopyRun& run);

// Type and guard are checked on the opened descriptor, as the name may stand for something else
// since copyEntry() looked at it. Both checks come before the target is created, so a refused file
// leaves nothing behind.
void copyFile(int fromFolder, const std::string& fromName, int toFolder, const std::string& toName,
              const std::string& source, const std::string& target, bool top, CopyRun& run) {
    // O_NONBLOCK keeps the open from waiting for a writer if the name has become a FIFO, and
    // O_NOFOLLOW makes it fail on a link.
    Support::UniqueFd from(
        ::openat(fromFolder, fromName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!from) fail(errno, "open", source);
    struct stat info {};
    if (::fstat(from.get(), &info) != 0) fail(errno, "read", source);
    if (!S_ISREG(info.st_mode)) {
        throw FileSystemError::limit(FileSystemError::notRegularFile, "not a regular file: " + source);
    }
    if (run.guard.refusesItem && run.guard.refusesItem(info)) refuse(source);
    // O_EXCL leaves an existing entry untouched, and mode 0600 keeps the content to the owner
    // until the source's mode is applied after the last byte.
    Support::UniqueFd to(
        ::openat(toFolder, toName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!to) failCreate(errno, target, top);
    if (top) run.created = true;
    copyBytes(from.get(), to.get(), source);
    ::fchmod(to.get(), info.st_mode & 07777);
    // Set after the content, because writing would change the modification time again.
    const timespec times[2] = {info.st_atim, info.st_mtim};
    ::futimens(to.get(), times);
    // Closed explicitly because some file systems report a failed write only at this point.
    if (!to.reset()) fail(errno, "write", target);
}

// Creates the folder with mode 0700, fills it, and only then applies the source's mode: with a
// mode such as 0555 set at the start, an ordinary user could not create the children.
void copyFolder(int fromFolder, const std::string& fromName, int toFolder, const std::string& toName,
                const std::string& source, const std::string& target, bool top, CopyRun& run) {
    Support::UniqueFd folder(::openat(fromFolder, fromName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) fail(errno, "open", source);
    struct stat info {};
    if (::fstat(folder.get(), &info) != 0) fail(errno, "read", source);
    if (run.guard.refusesItem && run.guard.refusesItem(info)) refuse(source);
    if (::mkdirat(toFolder, toName.c_str(), 0700) != 0) failCreate(errno, target, top);
    if (top) run.created = true;
    // The folder just made, unless something else took its name at once.
    Support::UniqueFd made(::openat(toFolder, toName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!made) fail(errno, "open", target);
    // On success the stream owns the descriptor, hence the release below; on failure `folder`
    // still owns and closes it.
    std::unique_ptr<DIR, CloseDir> dir(::fdopendir(folder.get()));
    if (!dir) fail(errno, "read", source);
    (void)folder.release();
    for (;;) {
        // readdir() returns null both at the end and on an error, and only an errno that was
        // cleared beforehand tells them apart.
        errno = 0;
        const dirent* item = ::readdir(dir.get());
        if (item == nullptr) {
            if (errno != 0) fail(errno, "read", source);
            break;
        }
        const std::string name = item->d_name;
        if (name == "." || name == "..") continue;
        // Children pass false for `top`, so a name already taken inside the new folder is an error
        // and not the "target exists" result.
        copyEntry(::dirfd(dir.get()), name, made.get(), name, FileNameRules::joinPath(source, name),
                  FileNameRules::joinPath(target, name), false, run);
    }
    ::fchmod(made.get(), info.st_mode & 07777);
    // Creating children changes the folder's modification time, so the times are set last.
    const timespec times[2] = {info.st_atim, info.st_mtim};
    ::futimens(made.get(), times);
}

void copyLink(int fromFolder, const std::string& fromName, int toFolder, const std::string& toName,
              const std::string& source, const std::string& target, bool top, CopyRun& run) {
    std::vector<char> buffer(PATH_MAX + 1);
    // readlinkat() adds no terminating null; the returned length alone bounds the text.
    const ssize_t length = ::readlinkat(fromFolder, fromName.c_str(), buffer.data(), buffer.size() - 1);
    if (length < 0) fail(errno, "read", source);
    const std::string linkText(buffer.data(), static_cast<std::size_t>(length));
    // The link is judged where it will be: a relative text may lead
    // elsewhere from there.
    if (run.guard.refusesLink) {
        // The folder's present path is asked from its descriptor. If it cannot be found, the link
        // cannot be judged and is refused.
        const std::optional<std::string> place = HeldFolder::descriptorPath(toFolder);
        if (!place || run.guard.refusesLink(FileNameRules::joinPath(*place, toName), linkText)) refuse(source);
    }
    if (::symlinkat(linkText.c_str(), toFolder, toName.c_str()) != 0) failCreate(errno, target, top);
    if (top) run.created = true;
}

// The status read here only picks the routine. AT_SYMLINK_NOFOLLOW makes a link count as a link,
// even when it points to a folder.
void copyEntry(int fromFolder, const std::string& fromName, int toFolder, const std::string& toName,
               const std::string& source, const std::string& target, bool top, CopyRun& run) {
    struct stat info {};
    if (::fstatat(fromFolder, fromName.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) fail(errno, "read", source);
    if (S_ISLNK(info.st_mode)) return copyLink(fromFolder, fromName, toFolder, toName, source, target, top, run);
    if (S_ISDIR(info.st_mode)) return copyFolder(fromFolder, fromName, toFolder, toName, source, target, top, run);
    if (S_ISREG(info.st_mode)) return copyFile(fromFolder, fromName, toFolder, toName, source, target, top, run);
    throw FileSystemError::limit(FileSystemError::notRegularFile, "not a regular file: " + source);
}

}  // namespace

int removeItem(int folderFd, const std::string& name) {
    struct stat info {};
    if (::fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    // Links end here too: the link itself is unlinked and its target is not touched.
    if (!S_ISDIR(info.st_mode)) return ::unlinkat(folderFd, name.c_str(), 0) == 0 ? 0 : errno;
    int failure = 0;
    {
        Support::UniqueFd folder(::openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folder) return errno;
        std::unique_ptr<DIR, CloseDir> dir(::fdopendir(folder.get()));
        if (!dir) return errno;
        (void)folder.release();
        // Names first, removal after: removing while reading may skip entries.
        std::vector<std::string> names;
        for (;;) {
            errno = 0;
            const dirent* item = ::readdir(dir.get());
            if (item == nullptr) {
                if (errno != 0) failure = errno;
                break;
            }
            const std::string child = item->d_name;
            if (child != "." && child != "..") names.push_back(child);
        }
        // Goes on after a failure, so as much as possible is removed, while the first error is
        // kept.
        for (const std::string& child : names) {
            const int error = removeItem(::dirfd(dir.get()), child);
            if (failure == 0) failure = error;
        }
    }
    // If a child failed with EACCES, this call fails with ENOTEMPTY, and the caller still gets
    // EACCES.
    if (::unlinkat(folderFd, name.c_str(), AT_REMOVEDIR) != 0 && failure == 0) failure = errno;
    return failure;
}

bool copyItem(const Entry& source, const Entry& target, const Guard& guard) {
    CopyRun run{guard};
    try {
        copyEntry(source.folder.fd(), source.name, target.folder.fd(), target.name, source.path, target.path, true,
                  run);
    } catch (const TargetExists&) {
        return false;
    } catch (...) {
        // Without `created` the name may belong to somebody else. The outcome of the removal is
        // not reported; the caller gets the error that stopped the copy.
        if (run.created) removeItem(target.folder.fd(), target.name);
        throw;
    }
    return true;
}

bool moveItem(const Entry& source, const Entry& target, const Guard& guard) {
    // The kernel checks for an existing target and renames in one step, so no other process can
    // take the name in between. The guard is not asked on this path.
    if (::renameat2(source.folder.fd(), source.name.c_str(), target.folder.fd(), target.name.c_str(),
                    RENAME_NOREPLACE) == 0)
        return true;
    const int error = errno;
    if (error == EEXIST) return false;
    if (error != EXDEV) throw FileSystemError::fromErrno(error, "cannot move " + source.path + " to " + target.path);
    if (!copyItem(source, target, guard)) return false;
    // The copy is complete by now and stays in place when removing the source fails; the error
    // text names both paths.
    if (const int removal = removeItem(source.folder.fd(), source.name); removal != 0) {
        throw FileSystemError::fromErrno(removal, "copied to " + target.path + " but cannot remove " + source.path);
    }
    return true;
}

}  // namespace DidadivuHost::Files::FileCopier
