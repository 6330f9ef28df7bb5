#pragma once

#include <optional>

#include "DidadivuHost/media/VideoClientPort.h"
#include "DidadivuProtocol/AudioDatagram.h"
#include "DidadivuProtocol/ControlMessage.h"
#include "DidadivuProtocol/VideoStreamFrame.h"
#include "DidadivuTransport/TransportError.h"
#include "Platform/DisplayFrame.h"

namespace DidadivuHost::Session {

// What the client session needs of the transport: sending to the current
// client and steering its input (the video side's part is VideoClientPort).
// Sends throw the transport's errors (TransportError; the codec's
// ProtocolError for a message that does not encode), except a video frame
// the transport refuses as congested (Media::VideoSendCongested). Called
// from several threads at once.
class SessionTransport : public Media::VideoClientPort {
public:
    virtual void sendAudioDatagram(const DidadivuProtocol::AudioDatagram& datagram) = 0;
    // Releases whatever the client still holds pressed.
    virtual void resetInputState() = 0;
};

// Forwards to any transport object with these operations of the same names.
// A video frame the transport refuses as congested (TransportError of kind
// congested) is reported to the video side in its own terms
// (Media::VideoSendCongested, with the same text); every other error passes
// unchanged.
template <typename Transport>
class SessionTransportAdapter final : public SessionTransport {
public:
    explicit SessionTransportAdapter(Transport& transport) : transport_(transport) {}

    void sendControl(const DidadivuProtocol::ControlMessage& message) override { transport_.sendControl(message); }
    void sendVideoFrame(const DidadivuProtocol::VideoStreamFrame& frame) override {
        try {
            transport_.sendVideoFrame(frame);
        } catch (const DidadivuTransport::TransportError& error) {
            if (error.kind() != DidadivuTransport::TransportError::Kind::congested) throw;
            throw Media::VideoSendCongested(error.what());
        }
    }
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
