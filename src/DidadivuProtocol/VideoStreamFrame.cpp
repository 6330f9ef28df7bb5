#include "DidadivuProtocol/VideoStreamFrame.h"

#include "DidadivuProtocol/BinaryFrame.h"
#include "DidadivuProtocol/Constants.h"

namespace DidadivuProtocol {

Support::Bytes VideoStreamFrame::encode() const {
    static_assert(headerSize == BinaryFrame::streamFrameHeaderSize);
    return BinaryFrame::encodeStreamFrame(sessionID, frameID, timestampUs, flags.rawValue(), payload);
}

}  // namespace DidadivuProtocol
