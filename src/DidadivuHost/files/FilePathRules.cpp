/*
 * Judges where a client's path may go by comparing link-free text and, for private items, device
 * and inode numbers. Client text is first expanded and standardized, then resolveLinks turns it
 * into the place it really names, and the rules compare that place with the folder tables, the
 * home folder and the private folders. Place checks run before identity checks, because collecting
 * identities walks the private folders. The member lists are filled at construction and only read
 * afterwards, while their links are resolved anew at each comparison, so a link changed in the
 * meantime is followed to its new target.
 */
#include "DidadivuHost/files/FilePathRules.h"

#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <fstream>
#include <optional>

namespace DidadivuHost::Files {
namespace {

// Listing is refused at and below these folders (and for "/" itself).
constexpr std::string_view deniedFolders[] = {
    "/usr", "/bin",  "/sbin", "/etc",   "/var",   "/proc",   "/sys",    "/dev",
    "/run", "/boot", "/lib",  "/lib32", "/lib64", "/libx32", "/System", "/private",
};

// Never renamed, deleted or moved (exact matches).
constexpr std::string_view protectedSystemFolders[] = {
    "/", "/home", "/root", "/usr", "/bin", "/sbin", "/etc", "/var", "/boot", "/opt", "/srv", "/media", "/mnt",
};
// Names relative to the home folder; the constructor joins them to it, so they are protected even
// when user-dirs.dirs is absent or names other folders.
constexpr std::string_view protectedHomeFolders[] = {
    ".config", ".local", "Desktop", "Documents", "Downloads", "Music", "Pictures", "Public", "Templates", "Videos",
};

// Expects no trailing slash: "/a/b" gives "/a", while "/a" and "/" both give "/", so climbing with
// ".." stops at the root.
std::string parentOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return "/";
    return path.substr(0, slash);
}

// The root needs its own case, since "/" + "/" + name would give "//name" and fail the plain text
// comparisons made later.
std::string joined(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// An empty name asks for the effective user. The entry's strings lie in the local buffer, so the
// folder is copied into a string before returning.
std::optional<std::string> homeOfUser(const std::string& user) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* result = nullptr;
    const int rc = user.empty() ? getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &result)
                                : getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &result);
    // An unknown user is reported as success with a null result, so the return code alone is not
    // enough. A home that is not absolute counts as missing.
    if (rc != 0 || result == nullptr || result->pw_dir == nullptr || result->pw_dir[0] != '/') return std::nullopt;
    return std::string(result->pw_dir);
}

// Strips one surrounding pair of quotes. The size test keeps a lone quote from being taken as both
// ends.
std::string unquoted(std::string value) {
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return value;
}

// The folders of user-dirs.dirs: XDG_<NAME>_DIR="$HOME/Folder" or an absolute path.
std::vector<std::string> userDirectories(const std::string& home) {
    // A file that cannot be opened ends the read loop at once and gives an empty list, so the file
    // is optional.
    std::vector<std::string> folders;
    std::ifstream in(home + "/.config/user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line.front() == '#') continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq);
        // Eight characters is the least that holds both "XDG_" and "_DIR" without overlap:
        // "XDG_DIR" has seven and would match both by sharing an underscore. The length test also
        // keeps the subtraction in substr from wrapping.
        if (key.rfind("XDG_", 0) != 0 || key.size() < 8 || key.substr(key.size() - 4) != "_DIR") continue;
        std::string value = unquoted(line.substr(eq + 1));
        if (value.rfind("$HOME", 0) == 0) {
            // Five characters are dropped, so with home "/home/a" the value "$HOME/Music" becomes
            // "/home/a/Music".
            value = home + value.substr(5);
        }
        if (value.empty() || value.front() != '/') continue;
        std::string folder = FilePathRules::standardizedPath(value);
        // An entry for the home folder itself is left out, because the constructor already adds
        // that folder.
        if (folder != FilePathRules::standardizedPath(home)) folders.push_back(std::move(folder));
    }
    return folders;
}

}  // namespace

// The protected set is stored as written, duplicates included; isProtectedPath resolves links on
// both sides when it compares. home_ is initialized before the body, which builds the home entries
// from it.
FilePathRules::FilePathRules(std::string homePath, std::vector<std::string> privateFolders)
    : home_(std::move(homePath)), private_(std::move(privateFolders)) {
    for (std::string_view folder : protectedSystemFolders) protected_.emplace_back(folder);
    protected_.push_back(home_);
    for (std::string_view name : protectedHomeFolders) protected_.push_back(joined(home_, std::string(name)));
    for (std::string& folder : userDirectories(home_)) protected_.push_back(std::move(folder));
}

// stat follows links, so a $HOME that is a link to a folder is accepted. Without a usable variable
// or password entry the answer is "/".
std::string FilePathRules::currentUserHome() {
    const char* fromEnvironment = std::getenv("HOME");
    struct stat info {};
    if (fromEnvironment != nullptr && fromEnvironment[0] == '/' && !holdsNul(fromEnvironment) &&
        ::stat(fromEnvironment, &info) == 0 && S_ISDIR(info.st_mode))
        return standardizedPath(fromEnvironment);
    if (auto home = homeOfUser({})) return *home;
    return "/";
}

// Works on text alone and never touches the disk: "/a/./b//../c" gives "/a/c". A ".." therefore
// removes the component written before it, even if that component is a link leading elsewhere.
std::string FilePathRules::standardizedPath(std::string_view path) {
    const bool absolute = !path.empty() && path.front() == '/';
    std::vector<std::string> out;
    for (std::string& part : pathComponents(path)) {
        if (part == ".") continue;
        if (part == "..") {
            // Only a real name can be cancelled. A relative "../../x" must keep both steps up,
            // whereas an absolute path drops a ".." that would climb above the root.
            if (!out.empty() && out.back() != "..") {
                out.pop_back();
            } else if (!absolute) {
                out.push_back(std::move(part));
            }
            continue;
        }
        out.push_back(std::move(part));
    }
    std::string result = absolute ? "/" : "";
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (i > 0) result += '/';
        result += out[i];
    }
    // Empty text and relative paths that cancel out, such as "a/..", become "." so that the result
    // is never empty.
    if (result.empty()) result = absolute ? "/" : ".";
    return result;
}

std::string FilePathRules::resolveFilePath(std::string_view clientPath) const {
    // A NUL would cut the path short below every rule; no rule accepts it.
    if (holdsNul(clientPath)) return std::string(clientPath);
    std::string expanded;
    if (clientPath.empty() || clientPath == "~") {
        expanded = home_;
    } else if (clientPath.rfind("~/", 0) == 0) {
        // Dropping just the "~" keeps the slash that separates the home folder from the rest.
        expanded = home_ + std::string(clientPath.substr(1));
    } else if (clientPath.front() == '~') {
        const std::size_t slash = clientPath.find('/');
        // For "~ann/docs" the slash is at 4, so the name is the three characters from 1, "ann",
        // and the part appended to that user's home is "/docs".
        const std::string user(
            clientPath.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1));
        if (auto home = homeOfUser(user)) {
            expanded =
                *home + (slash == std::string_view::npos ? std::string() : std::string(clientPath.substr(slash)));
        } else {
            // An unknown user leaves the text as it was. It still starts with "~", so it is
            // relative and the later rules refuse it.
            expanded = std::string(clientPath);
        }
    } else {
        expanded = std::string(clientPath);
    }
    return standardizedPath(expanded);
}

// Keeps a resolved prefix in `result` and the components still to be walked in `pending`. A link's
// own components go in front of the rest: for "/a/l/x" with l pointing to "../b", the queue
// becomes "..", "b", "x" and the result "/b/x". Because ".." is applied to the prefix after its
// links are followed, it reaches the real parent, unlike in standardizedPath.
std::string FilePathRules::resolveLinks(std::string_view path) {
    if (path.empty() || path.front() != '/') return standardizedPath(path);
    std::deque<std::string> pending;
    for (std::string& part : pathComponents(path)) pending.push_back(std::move(part));
    std::string result = "/";
    int hops = 0;
    bool missing = false;
    while (!pending.empty()) {
        std::string part = std::move(pending.front());
        pending.pop_front();
        if (part == ".") continue;
        if (part == "..") {
            result = parentOf(result);
            continue;
        }
        const std::string candidate = joined(result, part);
        struct stat info {};
        // Any lstat failure counts as missing, and the flag stays set, so the remaining components
        // are appended without further lookups. The flag is tested first below because `info` is
        // then not filled.
        if (!missing && ::lstat(candidate.c_str(), &info) != 0) missing = true;
        if (missing || !S_ISLNK(info.st_mode)) {
            result = candidate;
            continue;
        }
        if (++hops > HeldFolder::maxLinkHops) {
            // A loop: keep the rest as written.
            result = candidate;
            missing = true;
            continue;
        }
        std::vector<char> target(PATH_MAX + 1);
        const ssize_t length = ::readlink(candidate.c_str(), target.data(), target.size() - 1);
        if (length <= 0) {
            result = candidate;
            continue;
        }
        // readlink adds no terminating NUL, so the returned length marks the end of the text.
        const std::string_view linkText(target.data(), static_cast<std::size_t>(length));
        std::vector<std::string> linkParts = pathComponents(linkText);
        // Pushing to the front reverses the order, so going backwards leaves the link's first
        // component at the head of the queue.
        for (auto it = linkParts.rbegin(); it != linkParts.rend(); ++it) pending.push_front(std::move(*it));
        // An absolute target starts over at the root; a relative one continues from `result`,
        // which is still the folder holding the link.
        if (linkText.front() == '/') result = "/";
    }
    return result;
}

// The character after the prefix must be a slash, so "/usr2" is not below "/usr". The root is
// handled apart, since its prefix already ends in that slash.
bool FilePathRules::isAtOrBelow(std::string_view path, std::string_view folder) {
    if (path == folder) return true;
    if (folder == "/") return !path.empty() && path.front() == '/';
    return path.size() > folder.size() && path.substr(0, folder.size()) == folder && path[folder.size()] == '/';
}

// Expects a path whose links are resolved; the private folders are resolved here to match it.
bool FilePathRules::isAtOrBelowPrivateFolder(const std::string& resolved) const {
    for (const std::string& folder : private_)
        if (isAtOrBelow(resolved, resolveLinks(folder))) return true;
    return false;
}

bool FilePathRules::isPrivateItem(const std::string& resolved) const {
    if (isAtOrBelowPrivateFolder(resolved)) return true;
    // Only an item that exists can share an identity; the walk comes after.
    struct stat info {};
    return ::stat(resolved.c_str(), &info) == 0 && protectedIdentities().contains(info);
}

// Takes identities collected by the caller, so one walk can serve several checks. An item that
// cannot be examined is judged by its path alone.
bool FilePathRules::isPrivateItem(const std::string& resolved, const ProtectedFileIdentities& identities) const {
    if (isAtOrBelowPrivateFolder(resolved)) return true;
    struct stat info {};
    return ::stat(resolved.c_str(), &info) == 0 && identities.contains(info);
}

ProtectedFileIdentities FilePathRules::protectedIdentities() const {
    return ProtectedFileIdentities::collect(private_);
}

bool FilePathRules::linkLeadsToPrivateItem(const std::string& linkPath, std::string_view linkText,
                                           const ProtectedFileIdentities& identities) const {
    if (linkText.empty() || holdsNul(linkText)) return false;
    // Relative link text is read from the folder holding the link: "../b" at "/h/x/l" becomes
    // "/h/x/../b". The ".." is left for resolveLinks, which applies it after following links.
    const std::string absolute = linkText.front() == '/'
                                     ? std::string(linkText)
                                     : joined(parentOf(standardizedPath(linkPath)), std::string(linkText));
    const std::string resolved = resolveLinks(absolute);
    if (isAtOrBelowPrivateFolder(resolved) || identities.containsPath(resolved)) return true;
    // The home folder is the first argument here, so this asks whether the target is the home
    // folder or one of the folders above it.
    return isAtOrBelow(resolveLinks(home_), resolved) || holdsPrivateFolder(resolved);
}

// Looks the other way from isAtOrBelowPrivateFolder: for a private "/h/p/q", the path "/h" gives
// true. Unusable paths also give true, which is the refusing answer here.
bool FilePathRules::holdsPrivateFolder(const std::string& path) const {
    if (path.empty() || path.front() != '/' || holdsNul(path)) return true;
    const std::string resolved = resolveLinks(path);
    for (const std::string& folder : private_)
        if (isAtOrBelow(resolveLinks(folder), resolved)) return true;
    return false;
}

std::optional<std::string> FilePathRules::listablePlace(const std::string& path) const {
    if (holdsNul(path)) return std::nullopt;
    std::string resolved = resolveLinks(path);
    // The root has to be refused by itself; as an entry in the denied table it would match every
    // absolute path.
    if (resolved.empty() || resolved.front() != '/' || resolved == "/") return std::nullopt;
    for (std::string_view denied : deniedFolders) {
        if (isAtOrBelow(resolved, denied)) return std::nullopt;
    }
    return resolved;
}

std::optional<std::string> FilePathRules::homePlace(const std::string& path) const {
    if (path.empty() || path.front() != '/' || holdsNul(path)) return std::nullopt;
    std::string resolved = resolveLinks(path);
    // Both sides are resolved, because the home folder may itself be reached through a link and
    // its written form would then match nothing.
    if (!isAtOrBelow(resolved, resolveLinks(home_))) return std::nullopt;
    return resolved;
}

bool FilePathRules::isListablePath(const std::string& path) const {
    const std::optional<std::string> resolved = listablePlace(path);
    return resolved && !isPrivateItem(*resolved);
}

bool FilePathRules::isWithinHome(const std::string& path) const {
    const std::optional<std::string> resolved = homePlace(path);
    return resolved && !isPrivateItem(*resolved);
}

// The path and the identity are both taken from the held folder, so a rename after opening is
// judged by the new place. The folder's own identity is tested as well, because the name could
// refer to a different item by the time isPrivateItem looks at it.
bool FilePathRules::heldFolderPasses(const HeldFolder& folder, PlaceRule placeRule) const {
    const std::optional<std::string> path = folder.currentPath();
    struct stat info {};
    if (!path || !folder.status(info)) return false;
    const std::optional<std::string> resolved = (this->*placeRule)(*path);
    if (!resolved) return false;
    // One walk of the private folders serves the path and the held folder.
    const ProtectedFileIdentities identities = protectedIdentities();
    return !isPrivateItem(*resolved, identities) && !identities.contains(info);
}

bool FilePathRules::isWithinHome(const HeldFolder& folder) const {
    return heldFolderPasses(folder, &FilePathRules::homePlace);
}

bool FilePathRules::isListable(const HeldFolder& folder) const {
    return heldFolderPasses(folder, &FilePathRules::listablePlace);
}

// True means refused. The loop matches members exactly, so "/opt" is caught but "/opt/x" is not;
// the last line adds private items and the folders above them.
bool FilePathRules::isProtectedPath(const std::string& path) const {
    if (path.empty() || path.front() != '/' || holdsNul(path)) return true;
    const std::string resolved = resolveLinks(path);
    for (const std::string& member : protected_) {
        if (resolveLinks(member) == resolved) return true;
    }
    return isPrivateItem(resolved) || holdsPrivateFolder(resolved);
}

std::vector<std::string> pathComponents(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // A trailing slash moves `start` to the very end, where find reports nothing and the loop
    // stops. Empty stretches between slashes are skipped, so "" and "/" give no components.
    while (start <= path.size()) {
        const std::size_t end = path.find('/', start);
        const std::size_t stop = end == std::string_view::npos ? path.size() : end;
        if (stop > start) parts.emplace_back(path.substr(start, stop - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return parts;
}

}  // namespace DidadivuHost::Files
