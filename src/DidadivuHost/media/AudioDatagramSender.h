#pragma once

#include "DidadivuProtocol/AudioDatagram.h"

namespace DidadivuHost::Media {

// Where audio datagrams go: the current client's connection. A send throws
// the transport's errors (TransportError). Called from the audio encode queue.
class AudioDatagramSender {
public:
    virtual ~AudioDatagramSender() = default;
    virtual void sendAudioDatagram(const DidadivuProtocol::AudioDatagram& datagram) = 0;
};

// Forwards to any object with a sendAudioDatagram of the same form (the
// session's transport, QuicServer, a fake transport).
template <typename Transport>
class AudioDatagramSenderAdapter final : public AudioDatagramSender {
public:
    explicit AudioDatagramSenderAdapter(Transport& transport) : transport_(transport) {}
    void sendAudioDatagram(const DidadivuProtocol::AudioDatagram& datagram) override {
        transport_.sendAudioDatagram(datagram);
    }

private:
    Transport& transport_;
};

}  // namespace DidadivuHost::Media
