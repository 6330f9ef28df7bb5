#pragma once

#include <functional>
#include <optional>

#include "DidadivuProtocol/AudioDatagram.h"
#include "DidadivuProtocol/ControlMessage.h"
#include "DidadivuProtocol/VideoDatagram.h"
#include "DidadivuTransport/TransportState.h"

namespace DidadivuTransport {

// What the host needs of a transport. QuicServer is the real one and
// FakeTransport (tests/support) the in-memory one for tests. Every send and
// receive throws TransportError::notListening while the state is idle or
// stopped; a receive that finds nothing queued returns nothing. listenPort() and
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
    // `notify` is called whenever something was queued for the receive
    // operations (a control message, a file chunk, a receive error), the
    // connection they read from changed, or the state changed, so that a
    // receiver can sleep until then. It may run on any thread, the
    // transport's own included: it must only wake the receiver. Replaces the
    // previous one; empty: nobody is told.
    virtual void setOnInbound(std::function<void()> notify) = 0;
};

}  // namespace DidadivuTransport
