/*
 * Serializes a whole video frame by handing its fields, with the flags as a raw number, to
 * BinaryFrame.
 */
#include "DidadivuProtocol/VideoStreamFrame.h"

#include "DidadivuProtocol/BinaryFrame.h"
#include "DidadivuProtocol/Constants.h"

namespace DidadivuProtocol {

Support::Bytes VideoStreamFrame::encode() const {
    return BinaryFrame::encodeStreamFrame(sessionID, frameID, timestampUs, flags.rawValue(), payload);
}

}  // namespace DidadivuProtocol
