#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DidadivuHost/files/HeldFolder.h"
#include "DidadivuHost/files/ProtectedFileIdentities.h"

namespace DidadivuHost::Files {

// Where a client's path may go: path resolution, the browsing rule, the home
// rule and the protected set. The home folder is given at construction ($HOME
// or the password database in the host, a temporary folder in tests). A path
// holding a NUL character is refused by every rule before anything looks at
// the file system. Every operation is const and safe on any thread.
class FilePathRules {
public:
    // `homePath` must be absolute. The folders named in
    // <home>/.config/user-dirs.dirs join the protected set. Nothing at or
    // below a `privateFolders` entry (the host's and the application's own
    // data, state and settings) is listed, read or written, and neither they
    // nor the folders holding them are renamed, deleted or moved. The same
    // holds for any path whose item is one of theirs by device and inode (a
    // hard link elsewhere, a second mount).
    explicit FilePathRules(std::string homePath, std::vector<std::string> privateFolders = {});

    // The user's home folder: $HOME when it names an existing folder by an
    // absolute path, else the effective user's password database entry.
    static std::string currentUserHome();

    const std::string& homePath() const { return home_; }

    // "", "~" and "~/..." expand to the home folder, "~name/..." to that
    // user's home; the result is standardized ("." and ".." components,
    // repeated and trailing "/" removed) without resolving links. A path
    // that is still relative afterwards is returned relative: every rule
    // below refuses it. A path holding a NUL comes back as given.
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

    // The home rule and the browsing rule judged on what a held folder is
    // now: its current path, and its device and inode against the private
    // items. False when the folder's place cannot be told (it was removed).
    bool isWithinHome(const HeldFolder& folder) const;
    bool isListable(const HeldFolder& folder) const;

    // True when a private folder lies at or below the path, so reading the
    // whole tree (a copy) would read the host's own data.
    bool holdsPrivateFolder(const std::string& path) const;

    // The identities of the private folders and their contents as they are
    // now; a walk of those folders, so take one per request or tree.
    ProtectedFileIdentities protectedIdentities() const;
    // Whether a symbolic link with the text `linkText` placed at `linkPath`
    // would lead to a private item: at or below a private folder once every
    // link is resolved (missing components taken as written), to an item
    // among `identities`, or to a folder holding a private folder ("/", the
    // home folder, ~/.local, ~/.local/share ...), from where the private
    // folder is one name away.
    bool linkLeadsToPrivateItem(const std::string& linkPath, std::string_view linkText,
                                const ProtectedFileIdentities& identities) const;

    // The protected set as configured (links not resolved).
    const std::vector<std::string>& protectedPaths() const { return protected_; }

    static bool holdsNul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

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
    // The place part of the browsing and the home rule, private items aside:
    // the link-resolved path when it passes, else nullopt.
    std::optional<std::string> listablePlace(const std::string& path) const;
    std::optional<std::string> homePlace(const std::string& path) const;
    using PlaceRule = std::optional<std::string> (FilePathRules::*)(const std::string& path) const;
    // A held folder's current path passes `placeRule`, and neither that path
    // nor the folder itself is a private item.
    bool heldFolderPasses(const HeldFolder& folder, PlaceRule placeRule) const;

    bool isAtOrBelowPrivateFolder(const std::string& resolved) const;
    // By path or by identity; the first walks the private folders when needed.
    bool isPrivateItem(const std::string& resolved) const;
    bool isPrivateItem(const std::string& resolved, const ProtectedFileIdentities& identities) const;

    std::string home_;
    std::vector<std::string> protected_;
    std::vector<std::string> private_;
};

// The non-empty components of a path, in order ("/a//b/" gives "a", "b");
// "." and ".." are kept as written.
std::vector<std::string> pathComponents(std::string_view path);

}  // namespace DidadivuHost::Files
