#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "DidadivuTransport/DidadivuTransport.h"
#include "DidadivuTransport/TransportConfiguration.h"

namespace DidadivuTransport {

// The in-memory transport for tests of code that uses a transport: it
// records what is sent and hands out what the test enqueued. Not thread-safe.
class FakeTransport final : public DidadivuTransport {
public:
    explicit FakeTransport(const TransportConfiguration& configuration);

    TransportState state() const override { return state_; }
    int listenPort() const override { return listenPort_; }
    bool supportsDatagram() const override { return supportsDatagram_; }
    // Listens from any state, stopped included; never throws.
    void startListening() override {
        state_ = TransportState::listening(listenPort_);
        notifyInbound();
    }
    void stop() override {
        state_ = TransportState::stopped();
        notifyInbound();
    }
    void sendControl(const DidadivuProtocol::ControlMessage& message) override;
    void sendVideoDatagram(const DidadivuProtocol::VideoDatagram& datagram) override;
    void sendAudioDatagram(const DidadivuProtocol::AudioDatagram& datagram) override;
    std::optional<DidadivuProtocol::ControlMessage> receiveControl() override;
    std::optional<DidadivuProtocol::VideoDatagram> receiveVideoDatagram() override;
    void resetInputState() override {}
    // Called by the enqueue operations, startListening() and stop().
    void setOnInbound(std::function<void()> notify) override { onInbound_ = std::move(notify); }

    // In any state.
    void enqueueInboundControl(DidadivuProtocol::ControlMessage message);
    // Throws TransportError::datagramDisabled when datagrams are off.
    void enqueueInboundVideoDatagram(DidadivuProtocol::VideoDatagram datagram);

    const std::vector<DidadivuProtocol::ControlMessage>& sentControlMessages() const { return sentControlMessages_; }
    const std::vector<DidadivuProtocol::VideoDatagram>& sentVideoDatagrams() const { return sentVideoDatagrams_; }
    const std::vector<DidadivuProtocol::AudioDatagram>& sentAudioDatagrams() const { return sentAudioDatagrams_; }

private:
    void requireListening() const;
    void requireDatagrams() const;
    void notifyInbound() const {
        if (onInbound_) onInbound_();
    }

    TransportState state_ = TransportState::idle();
    int listenPort_;
    bool supportsDatagram_;
    std::vector<DidadivuProtocol::ControlMessage> sentControlMessages_;
    std::vector<DidadivuProtocol::VideoDatagram> sentVideoDatagrams_;
    std::vector<DidadivuProtocol::AudioDatagram> sentAudioDatagrams_;
    std::deque<DidadivuProtocol::ControlMessage> inboundControlMessages_;
    std::deque<DidadivuProtocol::VideoDatagram> inboundVideoDatagrams_;
    std::function<void()> onInbound_;
};

}  // namespace DidadivuTransport
