#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace DidadivuHost {

// Where a client's path may go: path resolution, the browsing rule, the home
// rule and the protected set. The home folder is given at construction (the
// password database's entry for the effective user in the host, a temporary
// folder in tests). Every operation is const and safe on any thread.
class FilePathRules {
public:
    // `homePath` must be absolute. The folders named in
    // <home>/.config/user-dirs.dirs join the protected set.
    explicit FilePathRules(std::string homePath);

    // The effective user's home folder from the password database.
    static std::string currentUserHome();

    const std::string& homePath() const { return home_; }

    // "", "~" and "~/..." expand to the home folder, "~name/..." to that
    // user's home; the result is standardized ("." and ".." components,
    // repeated and trailing "/" removed) without resolving links. A path
    // that is still relative afterwards is returned relative: every rule
    // below refuses it.
    std::string resolveFilePath(std::string_view clientPath) const;

    // False for relative paths, "/" and everything at or below a denied
    // system folder, compared after resolving links.
    bool isListablePath(const std::string& path) const;
    // True when the link-resolved path is the link-resolved home folder or
    // lies below it. False for relative paths.
    bool isWithinHome(const std::string& path) const;
    // True when the link-resolved path is a member of the protected set with
    // its links resolved too. Relative paths count as protected.
    bool isProtectedPath(const std::string& path) const;

    // The protected set as configured (links not resolved).
    const std::vector<std::string>& protectedPaths() const { return protected_; }

    // Standardization alone (no "~" expansion).
    static std::string standardizedPath(std::string_view path);
    // Resolves every symbolic link of an absolute path, including dangling
    // ones and links below missing folders as far as they exist; components
    // after a missing one are taken as written. Relative paths come back
    // standardized only.
    static std::string resolveLinks(std::string_view path);
    // Whether `path` equals `folder` or lies below it (plain text compare).
    static bool isAtOrBelow(std::string_view path, std::string_view folder);

private:
    std::string home_;
    std::vector<std::string> protected_;
};

}  // namespace DidadivuHost
