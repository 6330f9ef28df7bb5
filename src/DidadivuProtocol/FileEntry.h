#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace DidadivuProtocol {

// One entry of a FILE_LIST_RESPONSE.
struct FileEntry {
    std::string name = {};
    bool isDirectory = false;
    std::uint64_t sizeBytes = 0;
    std::optional<std::uint64_t> modifiedAtUs = std::nullopt;  // microseconds since 1970-01-01 UTC
    bool isReadable = false;
    bool isTruncated = false;

    friend bool operator==(const FileEntry&, const FileEntry&) = default;
};

}  // namespace DidadivuProtocol
