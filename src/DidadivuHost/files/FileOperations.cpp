/*
 * Carries out the client's rename, delete, copy, move and folder requests. Paths are resolved and
 * judged by the rules first; then the folder concerned is held by descriptor and judged again by
 * where it is now, because a path can change its meaning between check and use. Changes to names
 * go through held folders. Requests with several sources work through them in order, and an error
 * raised on the way carries the paths already finished, so the client learns what did happen.
 */
#include "DidadivuHost/files/FileOperations.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <optional>

#include "DidadivuHost/files/FileCopier.h"
#include "DidadivuHost/files/FileNameRules.h"
#include "DidadivuHost/files/FileServiceError.h"
#include "DidadivuHost/files/FileSpace.h"
#include "DidadivuHost/files/HeldFolder.h"

namespace DidadivuHost::Files {

using DidadivuProtocol::ControlMessage;
using DidadivuProtocol::FileOperation;
namespace Messages = FileOperationMessages;

namespace {

// A free target is chosen and then created exclusively; should the name be
// taken in between, the next free one is tried.
constexpr int placeAttempts = 8;

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += ", ";
        text += names[i];
    }
    return text;
}

std::string text(std::string_view prefix, const std::string& rest = {}) { return std::string(prefix) + rest; }

// An item reached through the descriptor of its folder, and where that
// folder is now: what the rules judge and what the operation then acts on.
struct HeldItem {
    HeldFolder folder;
    std::string name;
    // Taken when the item was held; it serves the rules and comparisons, while operations go
    // through `folder` and `name`.
    std::string currentPath;
};

// Empty when the parent cannot be held or its present path cannot be told; callers treat both like
// a missing item. The path is asked for before the folder and name are moved out of `parent`.
std::optional<HeldItem> holdItem(const std::string& path) {
    auto parent = HeldFolder::openParent(path);
    if (!parent) return std::nullopt;
    std::optional<std::string> current = parent->first.currentPathOf(parent->second);
    if (!current) return std::nullopt;
    return HeldItem{std::move(parent->first), std::move(parent->second), std::move(*current)};
}

// Whether the entry exists, following a link at it.
bool exists(const HeldItem& item) {
    struct stat info {};
    return ::fstatat(item.folder.fd(), item.name.c_str(), &info, 0) == 0;
}

}  // namespace

// Copy and move share one method, as they differ only in rules and in the final call. The throw
// after the switch catches values outside the enumeration.
std::vector<std::string> FileOperations::performFileOperation(FileOperation operation,
                                                              const ControlMessage& request) const {
    switch (operation) {
    case FileOperation::rename: return rename(request);
    case FileOperation::delete_: return remove(request);
    case FileOperation::copy:
    case FileOperation::move: return copyOrMove(operation, request);
    case FileOperation::createDirectory: return createDirectory(request);
    }
    throw FileOperationError::refused("unknown file operation");
}

// Uses only the first source path. The new name is a single component and both ends of the rename
// use the same folder descriptor, so the item cannot leave its folder.
std::vector<std::string> FileOperations::rename(const ControlMessage& request) const {
    if (!request.sourcePaths() || request.sourcePaths()->empty() || !request.newName()) {
        throw FileOperationError::refused("rename needs a source and a name");
    }
    const std::string source = rules_.resolveFilePath(request.sourcePaths()->front());
    // Runs on the requested path and again on the held one; the message names the requested source
    // either way.
    const auto judge = [&](const std::string& path) {
        if (!rules_.isWithinHome(path)) throw FileOperationError::refused(text(Messages::readOnly, source));
        if (rules_.isProtectedPath(path)) throw FileOperationError::refused(text(Messages::protectedRename, source));
    };
    judge(source);
    const std::string name = FileNameRules::sanitizedName(*request.newName());
    const std::string target = FileNameRules::joinPath(FileNameRules::parentPath(source), name);
    std::optional<HeldItem> item = holdItem(source);
    if (!item || !exists(*item)) throw FileOperationError::refused("no such file: " + source);
    // Judged again on what the held folder is now.
    judge(item->currentPath);
    if (name != item->name && !item->folder.isNameFree(name)) {
        throw FileOperationError::refused("already exists: " + name);
    }
    // The check above gives the early answer, but another process may take the name after it.
    // RENAME_NOREPLACE lets the kernel refuse then, so nothing is overwritten, and EEXIST yields
    // the same message as the check.
    if (::renameat2(item->folder.fd(), item->name.c_str(), item->folder.fd(), name.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno == EEXIST) throw FileOperationError::refused("already exists: " + name);
        throw FileSystemError::fromErrno(errno, "cannot rename " + source + " to " + target);
    }
    return {target};
}

// Moves items to the Trash one by one. A broken rule ends the request at once, whereas a file
// system failure only adds the item to `failed` and the loop goes on.
std::vector<std::string> FileOperations::remove(const ControlMessage& request) const {
    if (!request.sourcePaths() || request.sourcePaths()->empty()) {
        throw FileOperationError::refused("delete needs at least one path");
    }
    std::vector<std::string> deleted;
    std::vector<std::string> failed;
    for (const std::string& sourcePath : *request.sourcePaths()) {
        const std::string path = rules_.resolveFilePath(sourcePath);
        // `deleted` is captured by reference, so the error lists whatever had been trashed by the
        // time it is thrown.
        const auto judge = [&](const std::string& place) {
            if (!rules_.isWithinHome(place)) throw FileOperationError::partial(text(Messages::readOnly, path), deleted);
            if (rules_.isProtectedPath(place)) {
                throw FileOperationError::partial(text(Messages::protectedDelete, path), deleted);
            }
        };
        judge(path);
        std::optional<HeldItem> item = holdItem(path);
        struct stat own {};
        // An item that is already gone counts neither as deleted nor as failed.
        if (!item || !item->folder.entryStatus(item->name, own)) continue;
        judge(item->currentPath);
        // What is in the Trash already stays there.
        if (trash_.contains(path) || trash_.contains(item->currentPath)) {
            failed.push_back(FileNameRules::lastPathComponent(path));
            continue;
        }
        try {
            trash_.trashItem(item->folder, item->name, path);
            deleted.push_back(path);
        } catch (const FileSystemError&) {
            failed.push_back(FileNameRules::lastPathComponent(path));
        }
    }
    // Thrown only after all sources were tried, with the failed names in the text and the
    // successes as paths.
    if (!failed.empty()) throw FileOperationError::partial(text(Messages::deleteFailed, joined(failed)), deleted);
    return deleted;
}

// The destination is checked and held once, before any source. Each source is then judged, held,
// judged again, compared with the destination and placed under a free name. Broken rules and lack
// of space stop the request; failures while placing an item are collected until the end.
std::vector<std::string> FileOperations::copyOrMove(FileOperation operation, const ControlMessage& request) const {
    const bool isMove = operation == FileOperation::move;
    if (!request.sourcePaths() || request.sourcePaths()->empty() || !request.destinationPath()) {
        throw FileOperationError::refused(std::string(isMove ? "move" : "copy") + " needs sources and a destination");
    }
    const std::string destination = rules_.resolveFilePath(*request.destinationPath());
    if (!rules_.isWithinHome(destination)) throw FileOperationError::refused(text(Messages::readOnly, destination));
    const std::optional<HeldFolder> destinationFolder = HeldFolder::open(destination);
    if (!destinationFolder) throw FileOperationError::refused("not a directory: " + destination);
    // The path passed the rules above, but the folder opened may be another by now, so the held
    // one is judged as well.
    if (!rules_.isWithinHome(*destinationFolder))
        throw FileOperationError::refused(text(Messages::readOnly, destination));
    // Read from the held folder, so that the comparisons with each source below use its present
    // place and not the requested text.
    const std::optional<std::string> destinationNow = destinationFolder->currentPath();
    if (!destinationNow) throw FileOperationError::refused("not a directory: " + destination);
    const std::string destinationResolved = *destinationNow;

    std::vector<std::string> done;
    std::vector<std::string> failed;
    for (const std::string& sourcePath : *request.sourcePaths()) {
        const std::string source = rules_.resolveFilePath(sourcePath);
        // A move changes the source's place, so the source must lie within home and be
        // unprotected. A copy only reads it, so being listable and holding no private folder is
        // enough, even outside home.
        const auto judge = [&](const std::string& place) {
            if (isMove) {
                if (!rules_.isWithinHome(place))
                    throw FileOperationError::partial(text(Messages::readOnly, source), done);
                if (rules_.isProtectedPath(place)) {
                    throw FileOperationError::partial(text(Messages::protectedMove, source), done);
                }
            } else if (!rules_.isListablePath(place) || rules_.holdsPrivateFolder(place)) {
                throw FileOperationError::partial("file is not readable: " + source, done);
            }
        };
        // The rules come before any test of existence, so a refused place
        // tells the client nothing about what is there.
        judge(source);
        std::optional<HeldItem> item = holdItem(source);
        if (!item || !exists(*item)) continue;
        // Judged again on where the held folder is now.
        judge(item->currentPath);
        const std::string sourceResolved = FilePathRules::resolveLinks(item->currentPath);
        // Applies to copies too: with source /home/u/a and destination /home/u/a/b the copy would
        // keep meeting its own output. The test also stops a folder from being placed into itself.
        if (FilePathRules::isAtOrBelow(destinationResolved, sourceResolved)) {
            throw FileOperationError::partial(std::string(Messages::intoItself), done);
        }
        // Moving /home/u/docs/a.txt to /home/u/docs changes nothing, so it is skipped. Without
        // this the item would find its own name taken and become "a (1).txt".
        if (isMove && FileNameRules::parentPath(sourceResolved) == destinationResolved) continue;

        const std::string name = FileNameRules::lastPathComponent(source);
        if (!isMove) {
            // Only copies are measured. An unknown size stops the request, while an unknown
            // capacity lets the copy try.
            const std::optional<std::int64_t> size = FileSpace::sizeOfItem(source);
            if (!size) throw FileOperationError::partial("cannot determine the size of " + source, done);
            const std::optional<std::int64_t> capacity = FileSpace::availableCapacity(destination);
            if (capacity && !FileSpace::hasRoomFor(*capacity, static_cast<std::uint64_t>(*size))) {
                throw FileOperationError::partial(std::string(Messages::noSpace), done);
            }
        }
        // The private items as they are when this item's copy starts.
        const ProtectedFileIdentities identities = rules_.protectedIdentities();
        // The lambdas refer to `identities`, which must therefore outlive the guard; both last for
        // this one source.
        const FileCopier::Guard guard{.refusesItem = [&](const struct stat& info) { return identities.contains(info); },
                                      .refusesLink =
                                          [&](const std::string& linkPath, const std::string& linkText) {
                                              return rules_.linkLeadsToPrivateItem(linkPath, linkText, identities);
                                          }};
        std::optional<std::string> placed;
        try {
            const FileCopier::Entry from{item->folder, item->name, source};
            // Each round asks for a free name anew, so a name taken since the last round is passed
            // over. A result of false leads to the next round, up to 8; a FileSystemError ends the
            // attempts at once.
            for (int attempt = 0; attempt < placeAttempts && !placed; ++attempt) {
                const std::string targetName = FileNameRules::uniqueDestinationName(*destinationFolder, name);
                const FileCopier::Entry to{*destinationFolder, targetName,
                                           FileNameRules::joinPath(destination, targetName)};
                const bool ok = isMove ? FileCopier::moveItem(from, to, guard) : FileCopier::copyItem(from, to, guard);
                if (ok) placed = to.path;
            }
        } catch (const FileSystemError&) {
        }
        // `placed` is still empty after an exception as well as after 8 vain rounds, and both
        // count as a failure of this item alone.
        if (placed) {
            done.push_back(*placed);
        } else {
            failed.push_back(name);
        }
    }
    if (!failed.empty()) {
        // The count comes first because the message text begins with its counter word: two
        // failures give "2개 실패: a.txt, b.txt".
        throw FileOperationError::partial(
            std::to_string(failed.size()) + std::string(Messages::itemsFailed) + joined(failed), done);
    }
    return done;
}

// Creates one folder directly in an existing parent; missing parents are not created. As with the
// other operations, the parent is judged as a path and again once held.
std::vector<std::string> FileOperations::createDirectory(const ControlMessage& request) const {
    if (!request.destinationPath() || !request.newName()) {
        throw FileOperationError::refused("mkdir needs a parent and a name");
    }
    const std::string parent = rules_.resolveFilePath(*request.destinationPath());
    if (!rules_.isWithinHome(parent)) throw FileOperationError::refused(text(Messages::readOnly, parent));
    const std::string name = FileNameRules::sanitizedName(*request.newName());
    const std::string target = FileNameRules::joinPath(parent, name);
    const std::optional<HeldFolder> folder = HeldFolder::open(parent);
    // errno still comes from the failed open, so no other call may come between the two lines.
    if (!folder) throw FileSystemError::fromErrno(errno, "cannot create folder " + target);
    if (!rules_.isWithinHome(*folder)) throw FileOperationError::refused(text(Messages::readOnly, parent));
    if (!folder->isNameFree(name)) throw FileOperationError::refused("already exists: " + name);
    // mkdirat fails with EEXIST if the name was taken after the check, even by a link, so an
    // existing item is never reported as created. The process's umask narrows the 0777.
    if (::mkdirat(folder->fd(), name.c_str(), 0777) != 0) {
        if (errno == EEXIST) throw FileOperationError::refused("already exists: " + name);
        throw FileSystemError::fromErrno(errno, "cannot create folder " + target);
    }
    return {target};
}

}  // namespace DidadivuHost::Files
