#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "DidadivuProtocol/Constants.h"
#include "DidadivuProtocol/FileChunkFlags.h"
#include "DidadivuProtocol/ProtocolError.h"
#include "Support/BigEndian.h"
#include "Support/Uuid.h"

namespace DidadivuProtocol {

// One piece of a file on a file stream, in either direction.
struct FileChunk {
    static constexpr std::size_t headerSize = streamFrameHeaderSize;
    static constexpr std::size_t maxPayloadBytes = 262144;

    Support::Uuid transferID;
    std::uint64_t offset = 0;       // where the payload lies in the file
    std::uint64_t totalLength = 0;  // the file's size
    FileChunkFlags flags;
    Support::Bytes payload = {};

    // Throws ProtocolError::controlPayloadLengthMismatch when the payload is
    // too large for the 32-bit length field.
    Support::Bytes encode() const;
    // One whole frame, length field included. Throws ProtocolError.
    static FileChunk decode(std::span<const std::uint8_t> frame);

    friend bool operator==(const FileChunk&, const FileChunk&) = default;
};

}  // namespace DidadivuProtocol
