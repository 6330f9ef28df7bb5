/*
 * Turns each append() into a job on the serial queue, and the job does all the file work: create
 * the folder, rotate if needed, open, write, close. Only these jobs touch the files, one at a
 * time, so rotation and writing need no lock.
 */
#include "DidadivuApp/control/diagnostics/AppLogWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "Support/PrivateFolders.h"

namespace DidadivuApp::Diagnostics {

AppLogWriter::AppLogWriter(std::filesystem::path folder) : folder_(std::move(folder)), queue_("didadivu.log-persist") {}

AppLogWriter::~AppLogWriter() {
    flush();
    queue_.stop();
}

void AppLogWriter::append(const QString& line) {
    // An empty folder turns writing to disk off.
    if (folder_.empty()) return;
    QByteArray bytes = line.toUtf8();
    bytes.append('\n');
    queue_.async([folder = folder_, bytes = std::move(bytes)] { write(folder, bytes); });
}

void AppLogWriter::flush() {
    // The queue is serial, so this empty job runs only after every job queued before it.
    queue_.sync([] {});
}

std::string AppLogWriter::oldFileName(int number) { return std::string(fileName) + "." + std::to_string(number); }

void AppLogWriter::rotate(const std::filesystem::path& folder) {
    // Failures (a number missing, say) are passed over: the next name still
    // moves up.
    ::unlink((folder / oldFileName(keptOldFiles)).c_str());
    // Goes from the highest number down: 8 becomes 9, then 7 becomes 8, and so on. Upwards, each
    // rename would overwrite the next file before it had moved.
    for (int number = keptOldFiles - 1; number >= 1; --number) {
        ::rename((folder / oldFileName(number)).c_str(), (folder / oldFileName(number + 1)).c_str());
    }
    ::rename((folder / fileName).c_str(), (folder / oldFileName(1)).c_str());
}

void AppLogWriter::write(const std::filesystem::path& folder, const QByteArray& bytes) {
    try {
        Support::createPrivateFolders(folder);
    } catch (const std::system_error&) {
        return;  // the line stays in memory only
    }
    const auto file = folder / fileName;
    struct stat info {};
    // A file of exactly rotationSize bytes still takes this line; the following write rotates it.
    if (::stat(file.c_str(), &info) == 0 && static_cast<std::uintmax_t>(info.st_size) > rotationSize) {
        rotate(folder);
    }
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        // write() may take only part of the bytes, so the loop goes on with the rest.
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
