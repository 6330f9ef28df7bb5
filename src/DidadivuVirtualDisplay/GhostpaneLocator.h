#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace DidadivuVirtualDisplay {

// Where Ghostpane may live, in order, for a host executable at `executable`
// (folder D): D/Ghostpane (installed side by side), D/../libexec/didadivu/Ghostpane
// (the install's helper folder), D/../Ghostpane/Ghostpane (the build tree, where
// the host sits in src/DidadivuHost). The working folder is never consulted.
std::vector<std::filesystem::path> ghostpaneCandidates(const std::filesystem::path& executable);

// The first path that is a regular file this process may execute.
std::optional<std::filesystem::path> firstExecutable(const std::vector<std::filesystem::path>& candidates);

// This process's own executable (/proc/self/exe); none when it cannot be read.
std::optional<std::filesystem::path> currentExecutablePath();

}  // namespace DidadivuVirtualDisplay
