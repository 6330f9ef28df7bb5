/*
 * Keeps a host certificate and its optional private key as two files in one folder, and replaces
 * them so that a reader does not meet a half-written file. A save stages both files under
 * temporary names, renames them into place and then syncs the folder. A load reads the pair, lets
 * checkCertificateConsistency judge it, and reads again on a mismatch, because two renames are not
 * one atomic step. The files themselves are the only state shared between processes; no lock is
 * taken. Failed system calls become storage errors that carry the path and the system's error
 * text.
 */
#include "DidadivuSecurity/FileCertificateStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <span>
#include <system_error>
#include <thread>

#include "DidadivuSecurity/DidadivuSecurityError.h"
#include "Support/PrivateFolders.h"
#include "Support/Uuid.h"

namespace DidadivuSecurity {

namespace {

// Both files are a few hundred bytes; a larger one is not ours.
constexpr off_t maximumFileSize = 64 * 1024;
// A save by another process renames two files one after the other; a reader
// that lands between the renames sees a mismatched pair and reads again.
constexpr int pairReadAttempts = 4;
constexpr auto pairReadPause = std::chrono::milliseconds(25);

// Takes the error number as an argument so that checks without a failed system call can report in
// the same form, with a chosen code such as EFBIG.
[[noreturn]] void storageFailure(const std::string& what, int error) {
    throw DidadivuSecurityError::certificateStorageFailed(what + ": " + std::strerror(error));
}

// Owns one open file descriptor, with -1 meaning none. It cannot be copied, since two owners would
// close the same number twice.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // Hands back the result of close(), which reset() drops, because a write error may only
    // surface here. The number is forgotten even on failure, so the destructor does not close it
    // again after it may have been reused.
    int closeChecked() {
        const int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }

private:
    int fd_;
};

// Only ENOENT and ENOTDIR count as absence. Any other failure, such as a folder without search
// permission, throws, so that a store that cannot be inspected is not taken for an empty one.
bool fileExists(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) return true;
    if (errno == ENOENT || errno == ENOTDIR) return false;
    storageFailure("cannot inspect " + path.string(), errno);
}

std::vector<std::uint8_t> readWholeFile(const std::filesystem::path& path) {
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) storageFailure("cannot read " + path.string(), errno);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) storageFailure("cannot read " + path.string(), errno);
    // A folder can be opened for reading without an error, so the type is checked on the open
    // descriptor. EISDIR stands in for every kind that is not a regular file.
    if (!S_ISREG(info.st_mode)) storageFailure("cannot read " + path.string(), EISDIR);
    if (info.st_size > maximumFileSize) storageFailure("cannot read " + path.string(), EFBIG);
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[4096];
    while (true) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            storageFailure("cannot read " + path.string(), errno);
        }
        if (n == 0) break;
        bytes.insert(bytes.end(), buffer, buffer + n);
        // The file may grow after fstat, so the limit is applied again to what was really read.
        // Exactly 65536 bytes still pass; one more throws.
        if (bytes.size() > static_cast<std::size_t>(maximumFileSize))
            storageFailure("cannot read " + path.string(), EFBIG);
    }
    return bytes;
}

// A temporary file beside its target, created with its final mode, written
// and synced; rename() puts it in place, otherwise it is removed.
class StagedFile {
public:
    // The temporary file sits in the target's own folder because rename() cannot cross file
    // systems. The random name keeps concurrent saves apart, and O_EXCL makes open fail rather
    // than reuse an existing file.
    StagedFile(const std::filesystem::path& target, std::span<const std::uint8_t> bytes, mode_t mode, bool exactMode)
        : target_(target),
          temp_(target.parent_path() /
                ("." + target.filename().string() + "." + Support::Uuid::random().string() + ".tmp")) {
        Descriptor fd(::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (fd.get() < 0) storageFailure("cannot create " + temp_.string(), errno);
        created_ = true;
        // The mode given to open() is narrowed by the process umask: 0644 under umask 077 becomes
        // 0600. With exactMode the requested bits are set regardless of the umask.
        if (exactMode && ::fchmod(fd.get(), mode) != 0)
            storageFailure("cannot set the mode of " + temp_.string(), errno);
        std::size_t written = 0;
        // write() may accept fewer bytes than offered, so each round continues after the last byte
        // taken.
        while (written < bytes.size()) {
            const ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
            if (n < 0) {
                if (errno == EINTR) continue;
                storageFailure("cannot write " + temp_.string(), errno);
            }
            written += static_cast<std::size_t>(n);
        }
        // The data must reach the disk before the rename; otherwise a crash could leave the final
        // name on an incomplete file.
        if (::fsync(fd.get()) != 0) storageFailure("cannot sync " + temp_.string(), errno);
        if (fd.closeChecked() != 0) storageFailure("cannot close " + temp_.string(), errno);
    }
    ~StagedFile() {
        if (created_) ::unlink(temp_.c_str());
    }
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    void rename() {
        if (::rename(temp_.c_str(), target_.c_str()) != 0) storageFailure("cannot replace " + target_.string(), errno);
        // The temporary name no longer exists, so the destructor has nothing left to unlink.
        created_ = false;
    }

private:
    std::filesystem::path target_;
    std::filesystem::path temp_;
    bool created_ = false;
};

// Asks the system to make the renames themselves durable. This is best effort: failures are
// ignored, as the new files are already in place by then.
void syncFolder(const std::filesystem::path& folder) {
    Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) ::fsync(fd.get());
}

}  // namespace

// The certificate file alone decides whether a pair exists; a missing key just leaves
// privateKeyRepresentation empty. Contents are not judged here.
std::optional<HostCertificate> FileCertificateStore::readPair() const {
    const auto certificatePath = directoryURL_ / certificateFileName;
    const auto keyPath = directoryURL_ / keyFileName;
    if (!fileExists(certificatePath)) return std::nullopt;
    HostCertificate certificate;
    if (fileExists(keyPath)) certificate.privateKeyRepresentation = readWholeFile(keyPath);
    certificate.certificateDER = readWholeFile(certificatePath);
    return certificate;
}

// Only a failed consistency check is retried; errors thrown by readPair go straight to the caller.
// A pair that stays inconsistent is read four times with three pauses of 25 ms, so the error comes
// after about 75 ms.
std::optional<HostCertificate> FileCertificateStore::loadCertificate() {
    for (int attempt = 1;; ++attempt) {
        auto certificate = readPair();
        if (!certificate) return std::nullopt;
        try {
            checkCertificateConsistency(*certificate);
            return certificate;
        } catch (const DidadivuSecurityError& error) {
            if (attempt >= pairReadAttempts) {
                // The check knows only the file names, so the folder is added here to show which
                // store is at fault.
                throw DidadivuSecurityError::certificateStorageFailed(error.text() + " (in " + directoryURL_.string() +
                                                                      ")");
            }
        }
        std::this_thread::sleep_for(pairReadPause);
    }
}

void FileCertificateStore::saveCertificate(const HostCertificate& certificate) {
    try {
        Support::createPrivateFolders(directoryURL_);
    } catch (const std::system_error& error) {
        throw DidadivuSecurityError::certificateStorageFailed("cannot create the folder " + directoryURL_.string() +
                                                              ": " + error.code().message());
    }
    const auto certificatePath = directoryURL_ / certificateFileName;
    const auto keyPath = directoryURL_ / keyFileName;

    // Both staged files live until the end of the function, so when a later step throws, one that
    // was not yet renamed removes its temporary file.
    std::optional<StagedFile> key;
    if (certificate.privateKeyRepresentation) {
        key.emplace(keyPath, *certificate.privateKeyRepresentation, 0600, true);
    }
    StagedFile der(certificatePath, certificate.certificateDER, 0644, false);

    // Both files are complete on disk before either is renamed. The key goes
    // first: in an empty folder the pair only counts once the certificate
    // lands, and a reader caught between the two renames sees a mismatch and
    // reads again (loadCertificate).
    if (key) {
        key->rename();
    } else if (::unlink(keyPath.c_str()) != 0 && errno != ENOENT) {
        // A key left from an earlier save would be checked against the new certificate on the next
        // load and fail, so it is removed. ENOENT only means there was none.
        storageFailure("cannot remove " + keyPath.string(), errno);
    }
    der.rename();
    syncFolder(directoryURL_);
}

}  // namespace DidadivuSecurity
