#include "DidadivuProtocol/VideoStreamFrame.h"

#include <limits>

#include "DidadivuProtocol/BinaryFrame.h"
#include "DidadivuProtocol/Constants.h"

namespace DidadivuProtocol {

Support::Bytes VideoStreamFrame::encode() const {
    constexpr std::uint64_t maxPayload = std::numeric_limits<std::uint32_t>::max() - (headerSize - 4);
    if (payload.size() > maxPayload) {
        throw ProtocolError::controlPayloadLengthMismatch(static_cast<std::uint32_t>(maxPayload),
                                                          static_cast<std::int64_t>(payload.size()));
    }
    Support::BigEndianWriter w(headerSize + payload.size());
    w.writeUInt32(static_cast<std::uint32_t>(headerSize - 4 + payload.size()));
    w.writeUInt16(protocolVersion);
    BinaryFrame::writeUuid(w, sessionID);
    w.writeUInt64(frameID);
    w.writeUInt64(timestampUs);
    w.writeUInt16(flags.rawValue());
    w.writeBytes(payload);
    return w.take();
}

}  // namespace DidadivuProtocol
