/*
 * Checks, reads and writes the fixed header of a video datagram. Decoding and direct construction
 * both end in the private constructor, which holds all the field checks, so a header that breaks
 * them is never created. encode() can therefore write its fields without checking again.
 */
#include "DidadivuProtocol/DatagramHeader.h"

#include "DidadivuProtocol/BinaryFrame.h"
#include "DidadivuProtocol/ProtocolError.h"

namespace DidadivuProtocol {

// Passes the declared length as the actual one, so the length comparison cannot fail on this path.
DatagramHeader::DatagramHeader(const Fields& fields) : DatagramHeader(fields, fields.payloadLength) {}

DatagramHeader::DatagramHeader(const Fields& fields, std::size_t payloadByteCount) : f_(fields) {
    if (f_.protocolVersion != DidadivuProtocol::protocolVersion) {
        throw ProtocolError::protocolVersionMismatch(f_.protocolVersion);
    }
    // Tested before the index, because with a count of 0 every index, even 0, would be reported as
    // out of range instead.
    if (f_.chunkCount == 0) throw ProtocolError::chunkCountZero();
    if (f_.chunkIndex >= f_.chunkCount) throw ProtocolError::chunkIndexOutOfRange(f_.chunkIndex, f_.chunkCount);
    // 15 is 0x1, 0x2, 0x4 and 0x8 together, so any combination of the defined flags passes and 16
    // is the first value refused.
    if (f_.flags.rawValue() > 15) throw ProtocolError::unsupportedFlags(f_.flags.rawValue());
    if (payloadByteCount != f_.payloadLength) {
        throw ProtocolError::payloadLengthMismatch(f_.payloadLength, static_cast<std::int64_t>(payloadByteCount));
    }
}

DatagramHeader DatagramHeader::decode(std::span<const std::uint8_t> bytes,
                                      std::optional<std::size_t> payloadByteCount) {
    using BinaryFrame::required;
    if (bytes.size() < datagramHeaderSize) throw ProtocolError::messageTooShort();
    Support::BigEndianReader r(bytes.first(datagramHeaderSize));
    Fields f;
    f.protocolVersion = required(r.readUInt16());
    f.sessionID = BinaryFrame::readUuid(r);
    f.streamID = required(r.readUInt16());
    f.frameID = required(r.readUInt64());
    f.chunkIndex = required(r.readUInt16());
    f.chunkCount = required(r.readUInt16());
    f.timestampUs = required(r.readUInt64());
    f.flags = DatagramFlags(required(r.readUInt16()));
    f.payloadLength = required(r.readUInt16());
    // With a count given, a header that declares 1200 payload bytes is refused if 1100 arrived.
    // Without one, the declared length is compared with itself.
    return DatagramHeader(f, payloadByteCount.value_or(f.payloadLength));
}

// Field order and widths must mirror decode(): 2 + 16 + 2 + 8 + 2 + 2 + 8 + 2 + 2 = 44 bytes.
void DatagramHeader::encode(Support::BigEndianWriter& w) const {
    w.writeUInt16(f_.protocolVersion);
    BinaryFrame::writeUuid(w, f_.sessionID);
    w.writeUInt16(f_.streamID);
    w.writeUInt64(f_.frameID);
    w.writeUInt16(f_.chunkIndex);
    w.writeUInt16(f_.chunkCount);
    w.writeUInt64(f_.timestampUs);
    w.writeUInt16(f_.flags.rawValue());
    w.writeUInt16(f_.payloadLength);
}

Support::Bytes DatagramHeader::encode() const {
    Support::BigEndianWriter w(datagramHeaderSize);
    encode(w);
    return w.take();
}

}  // namespace DidadivuProtocol
