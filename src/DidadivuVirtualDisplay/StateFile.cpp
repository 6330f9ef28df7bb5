/*
 * Reads a small state file defensively and extracts display identifiers from its text. Reading and
 * parsing are separate: the reader rejects a file as a whole, while the parser skips unusable
 * lines and keeps the rest.
 */
#include "DidadivuVirtualDisplay/StateFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "Support/Utf8.h"
#include "Support/Uuid.h"

namespace DidadivuVirtualDisplay {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The result is a view into the caller's text and lives no longer than it.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

// from_chars does not accept a plus sign, so one is removed first. The whole text must be
// consumed: "+7" gives 7, while "12a", "-5", "0" and 4294967296, which overflows, give none.
std::optional<std::uint32_t> parseIdentifier(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    if (error != std::errc{} || end != text.data() + text.size() || value == 0) return std::nullopt;
    return value;
}

// Closes a descriptor when it goes out of scope.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

std::vector<std::uint32_t> parseDisplayIdentifiers(std::string_view text) {
    std::vector<std::uint32_t> ids;
    while (!text.empty()) {
        const auto end = text.find('\n');
        // Without a line feed end is npos and substr takes all that is left, so an unterminated
        // last line still counts. Repeated identifiers are kept.
        const auto line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (const auto id = parseIdentifier(trimmed(line))) ids.push_back(*id);
    }
    return ids;
}

std::optional<std::string> readStateFileText(const std::filesystem::path& path) {
    // O_NONBLOCK keeps the open from hanging on a FIFO with no writer. The checks below use the
    // descriptor, so they apply to the very file that is read.
    Descriptor file{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    if (file.fd < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    if (static_cast<std::uint64_t>(info.st_size) > maximumStateFileBytes) return std::nullopt;
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        // Checked again because the file may grow after fstat.
        if (text.size() > maximumStateFileBytes) return std::nullopt;
    }
    if (!Support::isValidUtf8(text)) return std::nullopt;
    return text;
}

std::filesystem::path newStateFilePath(const std::filesystem::path& folder) {
    return folder / ("didadivu_vd_" + Support::Uuid::random().string() + ".txt");
}

}  // namespace DidadivuVirtualDisplay
