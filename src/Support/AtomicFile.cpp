#include "Support/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "Support/Uuid.h"

namespace Support {
namespace {

[[noreturn]] void fail(int err, const std::string& what) {
    throw std::system_error(err, std::generic_category(), what);
}

class FdOwner {
public:
    explicit FdOwner(int fd) : fd_(fd) {}
    ~FdOwner() {
        if (fd_ >= 0) ::close(fd_);
    }
    FdOwner(const FdOwner&) = delete;
    FdOwner& operator=(const FdOwner&) = delete;
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

}  // namespace

void atomicReplaceFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes, mode_t mode) {
    const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    const auto temp = folder / ("." + path.filename().string() + "." + Uuid::random().string() + ".tmp");

    // The file is created with its final mode (umask aside) so that no byte is
    // ever readable by anyone the mode excludes.
    FdOwner fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (fd.get() < 0) fail(errno, "cannot create " + temp.string());
    auto cleanup = [&](int err, const std::string& what) {
        ::unlink(temp.c_str());
        fail(err, what);
    };
    if (::fchmod(fd.get(), mode) != 0) cleanup(errno, "cannot set mode of " + temp.string());

    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            cleanup(errno, "cannot write " + temp.string());
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd.get()) != 0) cleanup(errno, "cannot sync " + temp.string());
    const int raw = fd.release();
    if (::close(raw) != 0) cleanup(errno, "cannot close " + temp.string());
    if (::rename(temp.c_str(), path.c_str()) != 0) cleanup(errno, "cannot replace " + path.string());

    // Make the rename itself durable.
    FdOwner dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
}

void atomicReplaceFile(const std::filesystem::path& path, std::string_view text, mode_t mode) {
    atomicReplaceFile(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), mode);
}

}  // namespace Support
