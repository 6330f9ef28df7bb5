#pragma once

#include <sys/types.h>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

namespace Support {

// Replaces `path` with `bytes`: a temporary file in the same folder is created
// with `mode` before any byte is written, synced, then renamed over the target.
// On failure the temporary file is removed, the old file is left as it was and
// std::system_error is thrown.
void atomicReplaceFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes, mode_t mode);
void atomicReplaceFile(const std::filesystem::path& path, std::string_view text, mode_t mode);

}  // namespace Support
