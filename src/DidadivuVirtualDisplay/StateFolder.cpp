/*
 * Supplies private folders: it accepts the user's runtime directory only after checking it, and
 * creates fresh uniquely named folders.
 */
#include "DidadivuVirtualDisplay/StateFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

namespace DidadivuVirtualDisplay {

std::optional<std::filesystem::path> privateRuntimeDirectory() {
    const char* value = std::getenv("XDG_RUNTIME_DIR");
    // An empty value fails here too, as its first character is the terminator.
    if (value == nullptr || *value != '/') return std::nullopt;
    struct stat info {};
    if (::stat(value, &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
    // The mask covers all group and other bits: 0700 passes, while 0750 leaves 050 and is refused.
    if (info.st_uid != ::getuid() || (info.st_mode & 077) != 0) return std::nullopt;
    return std::filesystem::path(value);
}

std::filesystem::path makePrivateFolder(const std::filesystem::path& parent) {
    std::string pattern = (parent / "didadivu-vd-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable, terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp");
    return std::filesystem::path(buffer.data());
}

}  // namespace DidadivuVirtualDisplay
