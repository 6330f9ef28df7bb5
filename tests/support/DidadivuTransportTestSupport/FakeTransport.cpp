/*
 * Implements a transport without a network: sends append to vectors, receives pop from queues that
 * the test fills. Each send and receive first checks the state, and the datagram ones then check
 * whether datagrams are enabled, so a refused call throws before it changes anything.
 */
#include "DidadivuTransportTestSupport/FakeTransport.h"

#include "DidadivuTransport/TransportError.h"

namespace DidadivuTransport {

FakeTransport::FakeTransport(const TransportConfiguration& configuration)
    : listenPort_(configuration.listenPort()), supportsDatagram_(configuration.enableDatagram()) {}

void FakeTransport::requireListening() const {
    if (!state_.isListening()) throw TransportError::notListening();
}

void FakeTransport::requireDatagrams() const {
    if (!supportsDatagram_) throw TransportError::datagramDisabled();
}

void FakeTransport::sendControl(const DidadivuProtocol::ControlMessage& message) {
    requireListening();
    sentControlMessages_.push_back(message);
}

void FakeTransport::sendVideoDatagram(const DidadivuProtocol::VideoDatagram& datagram) {
    requireListening();
    requireDatagrams();
    sentVideoDatagrams_.push_back(datagram);
}

void FakeTransport::sendAudioDatagram(const DidadivuProtocol::AudioDatagram& datagram) {
    requireListening();
    requireDatagrams();
    sentAudioDatagrams_.push_back(datagram);
}

// An empty queue gives nullopt at once; there is no waiting. Messages come out in the order they
// were enqueued.
std::optional<DidadivuProtocol::ControlMessage> FakeTransport::receiveControl() {
    requireListening();
    if (inboundControlMessages_.empty()) return std::nullopt;
    DidadivuProtocol::ControlMessage message = std::move(inboundControlMessages_.front());
    inboundControlMessages_.pop_front();
    return message;
}

std::optional<DidadivuProtocol::VideoDatagram> FakeTransport::receiveVideoDatagram() {
    requireListening();
    requireDatagrams();
    if (inboundVideoDatagrams_.empty()) return std::nullopt;
    DidadivuProtocol::VideoDatagram datagram = std::move(inboundVideoDatagrams_.front());
    inboundVideoDatagrams_.pop_front();
    return datagram;
}

// A message enqueued before listening starts stays queued until a receive is allowed. The callback
// runs after the push, so it can already fetch the message.
void FakeTransport::enqueueInboundControl(DidadivuProtocol::ControlMessage message) {
    inboundControlMessages_.push_back(std::move(message));
    notifyInbound();
}

void FakeTransport::enqueueInboundVideoDatagram(DidadivuProtocol::VideoDatagram datagram) {
    // Checked before the push, so a refused datagram neither stays queued nor triggers the
    // callback.
    requireDatagrams();
    inboundVideoDatagrams_.push_back(std::move(datagram));
    notifyInbound();
}

}  // namespace DidadivuTransport
