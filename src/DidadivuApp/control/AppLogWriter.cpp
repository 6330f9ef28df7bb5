/*
 * Appends log lines to a file from jobs on a queue, so the caller does not wait for the disk. Each
 * job makes the folder if needed, moves an oversized file aside and writes one line. File errors
 * are not reported; the line is dropped.
 */
#include "DidadivuApp/control/AppLogWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace DidadivuApp {
namespace {

void createPrivateFolder(const std::filesystem::path& folder) {
    std::error_code ignored;
    // A folder that already exists keeps its permissions; only the path below sets them to
    // owner-only.
    if (std::filesystem::is_directory(folder, ignored)) return;
    if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), ignored);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return;
    ::chmod(folder.c_str(), 0700);
}

}  // namespace

AppLogWriter::AppLogWriter(std::filesystem::path folder)
    : folder_(std::move(folder)), queue_("didadivu.log-persist") {}

AppLogWriter::~AppLogWriter() {
    flush();
    queue_.stop();
}

void AppLogWriter::append(const QString& line) {
    if (folder_.empty()) return;
    QByteArray bytes = line.toUtf8();
    bytes.append('\n');
    // The job owns copies of the folder and the bytes, so it uses no member of the writer.
    queue_.async([folder = folder_, bytes = std::move(bytes)] { write(folder, bytes); });
}

void AppLogWriter::flush() {
    queue_.sync([] {});
}

void AppLogWriter::write(const std::filesystem::path& folder, const QByteArray& bytes) {
    createPrivateFolder(folder);
    const auto file = folder / fileName;
    struct stat info {};
    // The size is checked before writing, so a file exactly at the limit still takes this line.
    // One previous file is kept, and the open below creates a new current one.
    if (::stat(file.c_str(), &info) == 0 && static_cast<std::uintmax_t>(info.st_size) > rotationSize) {
        ::unlink((folder / previousFileName).c_str());
        ::rename(file.c_str(), (folder / previousFileName).c_str());
    }
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        // A write may take only part of the line: if 60 of 100 bytes go out, the next pass writes
        // the other 40.
        const ssize_t written = ::write(fd, data, static_cast<size_t>(left));
        if (written < 0) {
            if (errno == EINTR) continue;
            break;
        }
        data += written;
        left -= written;
    }
    ::close(fd);
}

}  // namespace DidadivuApp
