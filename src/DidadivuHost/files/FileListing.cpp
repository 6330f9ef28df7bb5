/*
 * Reads a held folder through an open descriptor and turns its names into protocol entries. Each
 * name is examined relative to that descriptor, so a folder renamed meanwhile does not lead the
 * listing elsewhere. System calls get the raw name; the client and the final sort get the repaired
 * one.
 */
#include "DidadivuHost/files/FileListing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>

#include "DidadivuHost/files/FileNameCollator.h"
#include "DidadivuHost/files/FileServiceError.h"
#include "DidadivuHost/files/HeldFolder.h"
#include "Support/Utf8.h"

namespace DidadivuHost::Files::FileListing {
namespace {

struct CloseDir {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

std::optional<std::uint64_t> modifiedMicros(const struct stat& info) {
    const auto seconds = static_cast<std::int64_t>(info.st_mtim.tv_sec);
    // Times before 1970 become 0, since the unsigned cast below would turn them into huge values.
    // 12 s and 345678901 ns give 12345678.
    if (seconds < 0) return 0;
    return static_cast<std::uint64_t>(seconds) * 1000000ULL +
           static_cast<std::uint64_t>(info.st_mtim.tv_nsec) / 1000ULL;
}

}  // namespace

std::vector<DidadivuProtocol::FileEntry> listDirectory(const HeldFolder& folder, const FileNameCollator& collator) {
    Support::UniqueFd reading = folder.openForReading();
    if (!reading) throw FileSystemError::fromErrno(errno);
    // The stream owns the descriptor once fdopendir succeeds, so `reading` lets go only after the
    // check: releasing earlier would leak it on failure, keeping it would close it twice.
    std::unique_ptr<DIR, CloseDir> dir(::fdopendir(reading.get()));
    if (!dir) throw FileSystemError::fromErrno(errno);
    (void)reading.release();
    const int fd = ::dirfd(dir.get());

    std::vector<DidadivuProtocol::FileEntry> entries;
    for (;;) {
        // readdir returns null both at the end and on an error; only an errno cleared beforehand
        // tells them apart.
        errno = 0;
        const dirent* item = ::readdir(dir.get());
        if (item == nullptr) {
            if (errno != 0) throw FileSystemError::fromErrno(errno);
            break;
        }
        const std::string rawName = item->d_name;
        if (rawName == "." || rawName == "..") continue;
        // 5000 entries pass; one more name throws, even one that the check below would have
        // skipped.
        if (entries.size() >= maxEntries) {
            throw FileSystemError::limit(
                FileSystemError::tooManyEntries,
                "directory listing exceeded " + std::to_string(maxEntries) +
                    " entries; refusing to send an oversized response that could block the control stream");
        }
        struct stat target {};
        if (::fstatat(fd, rawName.c_str(), &target, 0) != 0) continue;  // missing, or a dangling link

        DidadivuProtocol::FileEntry entry;
        entry.name = Support::repairUtf8(rawName);
        // A link to a folder counts as a folder here, while size and time below describe the link
        // itself.
        entry.isDirectory = S_ISDIR(target.st_mode);
        struct stat own {};
        if (::fstatat(fd, rawName.c_str(), &own, AT_SYMLINK_NOFOLLOW) == 0) {
            entry.sizeBytes = own.st_size > 0 ? static_cast<std::uint64_t>(own.st_size) : 0;
            entry.modifiedAtUs = modifiedMicros(own);
        }
        entry.isReadable = ::faccessat(fd, rawName.c_str(), R_OK, AT_EACCESS) == 0;
        entry.isTruncated = false;
        entries.push_back(std::move(entry));
    }
    std::stable_sort(entries.begin(), entries.end(), [&](const auto& a, const auto& b) {
        if (a.isDirectory != b.isDirectory) return a.isDirectory;
        return collator.less(a.name, b.name);
    });
    return entries;
}

}  // namespace DidadivuHost::Files::FileListing
