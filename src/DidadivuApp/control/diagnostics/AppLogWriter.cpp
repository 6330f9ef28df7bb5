#include "DidadivuApp/control/diagnostics/AppLogWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "Support/PrivateFolders.h"

namespace DidadivuApp::Diagnostics {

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
    queue_.async([folder = folder_, bytes = std::move(bytes)] { write(folder, bytes); });
}

void AppLogWriter::flush() {
    queue_.sync([] {});
}

void AppLogWriter::write(const std::filesystem::path& folder, const QByteArray& bytes) {
    try {
        Support::createPrivateFolders(folder);
    } catch (const std::system_error&) {
        return;  // the line stays in memory only
    }
    const auto file = folder / fileName;
    struct stat info {};
    if (::stat(file.c_str(), &info) == 0 && static_cast<std::uintmax_t>(info.st_size) > rotationSize) {
        ::unlink((folder / previousFileName).c_str());
        ::rename(file.c_str(), (folder / previousFileName).c_str());
    }
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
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

}  // namespace DidadivuApp::Diagnostics
