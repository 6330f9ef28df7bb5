#pragma once

#include <optional>
#include <stdexcept>

#include "DidadivuProtocol/ControlMessage.h"
#include "DidadivuProtocol/VideoStreamFrame.h"
#include "Platform/DisplayFrame.h"

namespace DidadivuHost::Media {

// A video frame the client's connection had no room for: it was not queued
// and never leaves. `what()` is the connection's own description.
class VideoSendCongested final : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The current client's connection as the video side of the session uses it:
// control messages and video frames to the client, and the display its
// input lands on. A video send the connection has no room for throws
// VideoSendCongested; other failures throw the connection's own errors (the
// codec's ProtocolError for a message that does not encode). Called from
// several threads at once.
class VideoClientPort {
public:
    virtual ~VideoClientPort() = default;

    virtual void sendControl(const DidadivuProtocol::ControlMessage& message) = 0;
    virtual void sendVideoFrame(const DidadivuProtocol::VideoStreamFrame& frame) = 0;
    // Where normalized input positions land; none means the main display.
    virtual void setSelectedDisplayFrame(std::optional<Platform::DisplayFrame> frame) = 0;
};

}  // namespace DidadivuHost::Media
