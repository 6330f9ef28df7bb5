/*
 * Moves items into the Trash and writes the info file that goes with each. trashItem opens the
 * data home, then Trash, files and info each through the descriptor of the folder above, and from
 * there works with descriptors and plain names instead of paths. It writes the info file first and
 * renames the item second; a failed rename takes the info file back. The object keeps nothing
 * between calls beyond the data home path and the clock.
 */
#include "DidadivuHost/files/FileTrash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "DidadivuHost/files/FileNameRules.h"
#include "DidadivuHost/files/FilePathRules.h"
#include "DidadivuHost/files/FileServiceError.h"
#include "Support/UniqueFd.h"

namespace DidadivuHost::Files {
namespace {

constexpr int maxTrashNames = 10000;
// Room for ".<number>.trashinfo" within a 255-byte name.
constexpr std::size_t maxTrashBaseBytes = 200;

// The folder `name` in `parent`, made when missing; a link there is refused.
HeldFolder heldFolder(const HeldFolder& parent, const std::string& name, const std::string& path) {
    // EEXIST is no failure: the folder may be there already, and opening it below decides whether
    // it is usable.
    if (::mkdirat(parent.fd(), name.c_str(), 0700) != 0 && errno != EEXIST) {
        throw FileSystemError::fromErrno(errno, "cannot create " + path);
    }
    std::optional<HeldFolder> folder = parent.child(name);
    if (!folder) throw FileSystemError::fromErrno(errno, "cannot open " + path);
    return std::move(*folder);
}

bool writeAll(int fd, const std::string& text) {
    std::size_t written = 0;
    while (written < text.size()) {
        // write may take only part of the text, so the loop goes on from `written`; EINTR means
        // try again.
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

FileTrash::FileTrash(std::string dataHomePath, std::shared_ptr<Support::Clock> clock)
    : dataHome_(std::move(dataHomePath)), clock_(std::move(clock)) {}

std::string FileTrash::trashPath() const { return FileNameRules::joinPath(dataHome_, "Trash"); }

bool FileTrash::contains(const std::string& path) const {
    // The item itself is what would move, so a link at the end is not followed.
    const std::string name = FileNameRules::lastPathComponent(path);
    // Links in the parent are resolved, so a path reaching the Trash through a linked folder still
    // counts as inside it.
    const std::string parent = FilePathRules::resolveLinks(FileNameRules::parentPath(path));
    const std::string item = name.empty() ? parent : FileNameRules::joinPath(parent, name);
    return FilePathRules::isAtOrBelow(item, FilePathRules::resolveLinks(trashPath()));
}

std::string FileTrash::encodedPath(const std::string& path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    // unsigned char keeps bytes above 0x7F positive for the table index: "é" (C3 A9) becomes
    // "%C3%A9", a space "%20".
    for (const unsigned char c : path) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_' || c == '~' || c == '/';
        if (keep) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

std::string FileTrash::trashInfo(const std::string& path, std::uint64_t wallMicros) {
    // Fractions of a second are cut off: 1999999 microseconds counts as 1.
    const auto seconds = static_cast<std::time_t>(wallMicros / 1000000ULL);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    return "[Trash Info]\nPath=" + encodedPath(path) + "\nDeletionDate=" + date + "\n";
}

void FileTrash::trashItem(const HeldFolder& folder, const std::string& itemName, const std::string& path) const {
    std::error_code ignored;
    // The error is ignored because the open just below reports a data home that cannot be used.
    std::filesystem::create_directories(dataHome_, ignored);
    const std::optional<HeldFolder> dataHome = HeldFolder::open(dataHome_);
    if (!dataHome) throw FileSystemError::fromErrno(errno, "cannot open " + dataHome_);
    const std::string trashFolder = trashPath();
    const HeldFolder trash = heldFolder(*dataHome, "Trash", trashFolder);
    const HeldFolder files = heldFolder(trash, "files", FileNameRules::joinPath(trashFolder, "files"));
    const HeldFolder info = heldFolder(trash, "info", FileNameRules::joinPath(trashFolder, "info"));

    std::string base = FileNameRules::lastPathComponent(path);
    // The longest info name is then 200 bytes plus ".10000.trashinfo" (16), 216 in all. The full
    // path still goes into the info text.
    if (base.size() > maxTrashBaseBytes) base.resize(maxTrashBaseBytes);
    const std::string text = trashInfo(path, clock_->wallMicros());
    for (int n = 1; n <= maxTrashNames; ++n) {
        // Names run "a.txt", "a.txt.2", "a.txt.3".
        const std::string name = n == 1 ? base : base + "." + std::to_string(n);
        const std::string infoName = name + ".trashinfo";
        // The info file reserves the name.
        Support::UniqueFd infoFile(
            ::openat(info.fd(), infoName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!infoFile) {
            if (errno == EEXIST) continue;
            throw FileSystemError::fromErrno(
                errno, "cannot create " + FileNameRules::joinPath(trashFolder, "info/" + infoName));
        }
        // The descriptor is released before the rename, and a false result from that counts as a
        // failed write.
        if (!writeAll(infoFile.get(), text) || !infoFile.reset()) {
            // Saved first, since unlinkat may overwrite errno.
            const int error = errno;
            ::unlinkat(info.fd(), infoName.c_str(), 0);
            throw FileSystemError::fromErrno(
                error, "cannot write " + FileNameRules::joinPath(trashFolder, "info/" + infoName));
        }
        // RENAME_NOREPLACE makes an existing item in files fail with EEXIST instead of being
        // overwritten. On success the info file stays as the item's partner.
        if (::renameat2(folder.fd(), itemName.c_str(), files.fd(), name.c_str(), RENAME_NOREPLACE) == 0) return;
        const int error = errno;
        ::unlinkat(info.fd(), infoName.c_str(), 0);
        if (error == EEXIST) continue;  // a stray item without its info file
        if (error == EXDEV) {
            throw FileSystemError::fromErrno(error, "cannot move " + path + " to the Trash on another file system");
        }
        throw FileSystemError::fromErrno(error, "cannot move " + path + " to the Trash");
    }
    // Reached only when all 10000 names were taken.
    throw FileSystemError::fromErrno(EEXIST, "cannot move " + path + " to the Trash");
}

}  // namespace DidadivuHost::Files
