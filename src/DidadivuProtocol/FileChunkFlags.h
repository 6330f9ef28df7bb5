#pragma once

#include "DidadivuProtocol/FlagSet.h"

namespace DidadivuProtocol {

// Flags of a file chunk.
struct FileChunkFlags : FlagSet<FileChunkFlags> {
    using FlagSet::FlagSet;
    static const FileChunkFlags endOfFile;  // 0x1: the last chunk of the transfer
    static const FileChunkFlags error;      // 0x2: the sender aborted the transfer
};

inline constexpr FileChunkFlags FileChunkFlags::endOfFile{std::uint16_t(0x1)};
inline constexpr FileChunkFlags FileChunkFlags::error{std::uint16_t(0x2)};

}  // namespace DidadivuProtocol
