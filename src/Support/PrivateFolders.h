#pragma once

#include <filesystem>

namespace Support {

// Creates `folder` and every missing folder above it, each with mode 0700:
// what the system creates for its data, state and settings is the owner's
// alone. Folders that exist are left as they are. Throws std::system_error
// when a folder cannot be created or something else stands in the way.
void createPrivateFolders(const std::filesystem::path& folder);

}  // namespace Support
