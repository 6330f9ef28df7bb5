#pragma once

#include <filesystem>
#include <optional>

namespace DidadivuVirtualDisplay {

// $XDG_RUNTIME_DIR when it names an absolute folder owned by this user that no
// one else may enter; none otherwise.
std::optional<std::filesystem::path> privateRuntimeDirectory();

// A new folder "didadivu-vd-XXXXXX" inside `parent`, created with mode 0700.
// Throws std::system_error when it cannot be made.
std::filesystem::path makePrivateFolder(const std::filesystem::path& parent);

}  // namespace DidadivuVirtualDisplay
