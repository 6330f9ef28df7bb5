/*
 * Turns a file chunk into one length-prefixed stream frame and back. decode() reads the fields in
 * wire order, checks version, flags and length on the way, and copies the payload, so the chunk
 * does not depend on the input buffer.
 */
#include "DidadivuProtocol/FileChunk.h"

#include "DidadivuProtocol/BinaryFrame.h"
#include "DidadivuProtocol/Constants.h"

namespace DidadivuProtocol {

Support::Bytes FileChunk::encode() const {
    return BinaryFrame::encodeStreamFrame(transferID, offset, totalLength, flags.rawValue(), payload);
}

FileChunk FileChunk::decode(std::span<const std::uint8_t> frame) {
    using BinaryFrame::required;
    if (frame.size() < headerSize) throw ProtocolError::messageTooShort();
    Support::BigEndianReader r(frame);
    const std::uint32_t length = required(r.readUInt32());
    const std::uint16_t version = required(r.readUInt16());
    if (version != protocolVersion) throw ProtocolError::protocolVersionMismatch(version);
    FileChunk chunk;
    chunk.transferID = BinaryFrame::readUuid(r);
    chunk.offset = required(r.readUInt64());
    chunk.totalLength = required(r.readUInt64());
    const std::uint16_t flags = required(r.readUInt16());
    // The two defined flags, 0x1 and 0x2, add up to at most 3.
    if (flags >= 4) throw ProtocolError::unsupportedFlags(flags);
    chunk.flags = FileChunkFlags(flags);
    // The length field does not count its own 4 bytes: a 140-byte frame must declare 136.
    const std::size_t afterLength = frame.size() - 4;
    if (afterLength != length) {
        throw ProtocolError::controlPayloadLengthMismatch(length, static_cast<std::int64_t>(afterLength));
    }
    const auto payload = frame.subspan(headerSize);
    chunk.payload.assign(payload.begin(), payload.end());
    return chunk;
}

}  // namespace DidadivuProtocol
