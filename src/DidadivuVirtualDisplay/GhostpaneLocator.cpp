/*
 * Finds the helper program from the location of the running executable. The path from
 * currentExecutablePath feeds ghostpaneCandidates, whose ordered list firstExecutable then
 * searches.
 */
#include "DidadivuVirtualDisplay/GhostpaneLocator.h"

#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

namespace DidadivuVirtualDisplay {

std::vector<std::filesystem::path> ghostpaneCandidates(const std::filesystem::path& executable) {
    const auto folder = executable.parent_path();
    return {
        folder / "Ghostpane",
        folder / ".." / "libexec" / "didadivu" / "Ghostpane",
        folder / ".." / "Ghostpane" / "Ghostpane",
    };
}

std::optional<std::filesystem::path> firstExecutable(const std::vector<std::filesystem::path>& candidates) {
    for (const auto& candidate : candidates) {
        // Folders usually carry execute permission too, so access alone would accept them. stat
        // follows links, so a link to a regular file qualifies.
        struct stat info {};
        if (::stat(candidate.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        if (::access(candidate.c_str(), X_OK) != 0) continue;
        return candidate.lexically_normal();
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> currentExecutablePath() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    // A relative path would make the candidates depend on the working folder.
    if (error || path.empty() || !path.is_absolute()) return std::nullopt;
    return path;
}

}  // namespace DidadivuVirtualDisplay
