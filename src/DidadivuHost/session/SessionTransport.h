#pragma once

#include <optional>

#include "DidadivuHost/media/VideoClientPort.h"
#include "DidadivuProtocol/AudioDatagram.h"
#include "DidadivuProtocol/ControlMessage.h"
#include "DidadivuProtocol/VideoStreamFrame.h"
#include "Platform/DisplayFrame.h"

namespace DidadivuHost::Session {

// What the client session needs of the transport: sending to the current
// client and steering its input (the video side's part is VideoClientPort).
// Sends throw the transport's errors (TransportError; the codec's
// ProtocolError for a message that does not encode). Called from several
// threads at once.
class SessionTransport : public Media::VideoClientPort {
public:
    virtual void sendAudioDatagram(const DidadivuProtocol::AudioDatagram& datagram) = 0;
    // Releases whatever the client still holds pressed.
    virtual void resetInputState() = 0;
};

// Forwards to any transport object with these operations of the same names.
template <typename Transport>
class SessionTransportAdapter final : public SessionTransport {
public:
    explicit SessionTransportAdapter(Transport& transport) : transport_(transport) {}

    void sendControl(const DidadivuProtocol::ControlMessage& message) override { transport_.sendControl(message); }
    void sendVideoFrame(const DidadivuProtocol::VideoStreamFrame& frame) override { transport_.sendVideoFrame(frame); }
    void sendAudioDatagram(const DidadivuProtocol::AudioDatagram& datagram) override {
        transport_.sendAudioDatagram(datagram);
    }
    void setSelectedDisplayFrame(std::optional<Platform::DisplayFrame> frame) override {
        transport_.setSelectedDisplayFrame(frame);
    }
    void resetInputState() override { transport_.resetInputState(); }

private:
    Transport& transport_;
};

}  // namespace DidadivuHost::Session
