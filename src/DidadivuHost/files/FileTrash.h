#pragma once

#include <memory>
#include <string>

#include "DidadivuHost/files/HeldFolder.h"
#include "Support/Clock.h"

namespace DidadivuHost::Files {

// The user's Trash as the freedesktop.org trash specification lays it out:
// items move to <data home>/Trash/files, each with an info/<name>.trashinfo
// holding its former path and the deletion date.
class FileTrash {
public:
    FileTrash(std::string dataHomePath, std::shared_ptr<Support::Clock> clock);

    // <data home>/Trash
    std::string trashPath() const;
    // Whether `path` is the Trash or lies inside it (links resolved).
    bool contains(const std::string& path) const;
    // Moves the entry `name` of `folder` (a link at it not followed) into
    // the Trash, recording `path` as where it was. The Trash's own folders
    // are held as they are made, none of them through a link. Items on
    // another file system are refused rather than copied. Throws
    // FileSystemError.
    void trashItem(const HeldFolder& folder, const std::string& name, const std::string& path) const;

    // The .trashinfo text for `path` deleted at `wallMicros` (local time).
    static std::string trashInfo(const std::string& path, std::uint64_t wallMicros);
    // Percent-encoding of a path: unreserved characters and "/" stay.
    static std::string encodedPath(const std::string& path);

private:
    std::string dataHome_;
    std::shared_ptr<Support::Clock> clock_;
};

}  // namespace DidadivuHost::Files
