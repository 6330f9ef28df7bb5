/*
 * Converts audio datagrams between their structs and big-endian wire bytes. Decoding reads the
 * header and hands the values to its constructor, which checks version and stream, so no header
 * object with other values can exist. Encoding writes the fields in the order decoding reads them,
 * so the two must change together.
 */
#include "DidadivuProtocol/AudioDatagram.h"

#include "DidadivuProtocol/BinaryFrame.h"
#include "DidadivuProtocol/ProtocolError.h"

namespace DidadivuProtocol {

AudioDatagramHeader::AudioDatagramHeader(std::uint16_t protocolVersion, std::uint16_t streamID, std::uint64_t packetID,
                                         std::uint64_t timestampUs)
    : protocolVersion_(protocolVersion), streamID_(streamID), packetID_(packetID), timestampUs_(timestampUs) {
    // The qualified name matters: the parameter protocolVersion hides the constant, and comparing
    // with it would accept any version.
    if (protocolVersion_ != DidadivuProtocol::protocolVersion) {
        throw ProtocolError::protocolVersionMismatch(protocolVersion_);
    }
    if (streamID_ != audioStreamID) throw ProtocolError::invalidControlMessage();
}

AudioDatagramHeader AudioDatagramHeader::decode(std::span<const std::uint8_t> bytes) {
    using BinaryFrame::required;
    // The fields take 2 + 2 + 8 + 8 = 20 bytes, so once this passes the reads below cannot run
    // out.
    if (bytes.size() < audioDatagramHeaderSize) throw ProtocolError::messageTooShort();
    Support::BigEndianReader r(bytes);
    const std::uint16_t version = required(r.readUInt16());
    const std::uint16_t stream = required(r.readUInt16());
    const std::uint64_t packet = required(r.readUInt64());
    const std::uint64_t timestamp = required(r.readUInt64());
    return AudioDatagramHeader(version, stream, packet, timestamp);
}

void AudioDatagramHeader::encode(Support::BigEndianWriter& w) const {
    w.writeUInt16(protocolVersion_);
    w.writeUInt16(streamID_);
    w.writeUInt64(packetID_);
    w.writeUInt64(timestampUs_);
}

Support::Bytes AudioDatagramHeader::encode() const {
    Support::BigEndianWriter w(audioDatagramHeaderSize);
    encode(w);
    return w.take();
}

AudioDatagram AudioDatagram::decode(std::span<const std::uint8_t> bytes) {
    AudioDatagramHeader header = AudioDatagramHeader::decode(bytes);
    // Decoding the header has thrown for fewer than 20 bytes, so subspan stays in range; exactly
    // 20 bytes give an empty payload.
    const auto payload = bytes.subspan(audioDatagramHeaderSize);
    return AudioDatagram(header, Support::Bytes(payload.begin(), payload.end()));
}

Support::Bytes AudioDatagram::encode() const {
    Support::BigEndianWriter w(audioDatagramHeaderSize + payload.size());
    header.encode(w);
    w.writeBytes(payload);
    return w.take();
}

}  // namespace DidadivuProtocol
