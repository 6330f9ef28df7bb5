#pragma once

#include <cstdint>

namespace DidadivuTransport {

// The listener's port and whether QUIC datagrams may be used.
class TransportConfiguration {
public:
    // Throws TransportError::invalidPort unless 1 <= listenPort <= 65535.
    TransportConfiguration(std::int64_t listenPort, bool enableDatagram);

    int listenPort() const { return listenPort_; }
    bool enableDatagram() const { return enableDatagram_; }

    friend bool operator==(const TransportConfiguration&, const TransportConfiguration&) = default;

private:
    int listenPort_;
    bool enableDatagram_;
};

}  // namespace DidadivuTransport
