#pragma once

#include <optional>

#include "DidadivuProtocol/AudioDatagram.h"
#include "DidadivuProtocol/ControlMessage.h"
#include "DidadivuProtocol/VideoDatagram.h"
#include "DidadivuTransport/TransportState.h"

namespace DidadivuTransport {

// What the host needs of a transport. QuicServer is the real one and
// FakeTransport the in-memory one for tests. Every send and receive throws
// TransportError::notListening while the state is idle or stopped; a receive
// that finds nothing queued returns nothing. listenPort() and
// supportsDatagram() never change after construction.
class DidadivuTransport {
public:
    virtual ~DidadivuTransport() = default;

    virtual TransportState state() const = 0;
    virtual int listenPort() const = 0;
    virtual bool supportsDatagram() const = 0;
    virtual void startListening() = 0;
    virtual void stop() = 0;
    virtual void sendControl(const DidadivuProtocol::ControlMessage& message) = 0;
    virtual void sendVideoDatagram(const DidadivuProtocol::VideoDatagram& datagram) = 0;
    virtual void sendAudioDatagram(const DidadivuProtocol::AudioDatagram& datagram) = 0;
    virtual std::optional<DidadivuProtocol::ControlMessage> receiveControl() = 0;
    virtual std::optional<DidadivuProtocol::VideoDatagram> receiveVideoDatagram() = 0;
    virtual void resetInputState() = 0;
};

}  // namespace DidadivuTransport
