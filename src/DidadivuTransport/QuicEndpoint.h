#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "DidadivuTransport/DidadivuTransportModule.h"
#include "DidadivuTransport/HandshakeAdmission.h"
#include "DidadivuTransport/QuicConnection.h"
#include "DidadivuTransport/QuicConnectionChannel.h"
#include "DidadivuTransport/QuicServerIdentity.h"
#include "DidadivuTransport/RetryConnectionIds.h"

namespace DidadivuTransport {

class QuicDiagnostics;
class QuicTlsServerContext;
class QuicWakeup;
class UdpSocket;

struct QuicEndpointSettings {
    std::string bindAddress = "0.0.0.0";
    int port = DidadivuTransportModule::defaultListenPort;
    QuicConnectionSettings connection;
    // Connections still in their handshake, at most. A client whose address
    // was validated by a Retry takes the place of another handshake (see
    // HandshakeAdmission for which); any other Initial is dropped.
    std::size_t maxHandshakingConnections = 16;
    // Once this many handshakes are in progress, a client's first Initial is
    // answered with a Retry (stateless: a token bound to its address), and
    // only a client that returns the token gets a connection, once per token.
    std::size_t retryThreshold = 4;
    // Handshakes in progress from one IP address (IPv6: one /64), at most; a
    // validated client from there takes the place of one of them.
    std::size_t maxHandshakingPerAddress = 4;
    // How long a Retry token stays good.
    std::chrono::milliseconds retryTokenLifetime{10000};
    // How long a newly admitted handshake keeps its place whatever comes,
    // and how long one whose client answered may wait for the rest of its
    // flight: a few of the client's round trips, within these bounds (see
    // HandshakeAdmission).
    std::chrono::milliseconds minHandshakeProtection{100};
    std::chrono::milliseconds maxHandshakeProtection{1000};
};

// Reports of the endpoint, made on its I/O thread with no lock held.
struct QuicEndpointEvents {
    // A connection completed its handshake and is now the current one.
    std::function<void(const QuicConnectionInfo&)> connectionAccepted;
    // The current connection ended: "peer_shutdown" when the client closed
    // it, "transport_shutdown" when the transport gave up (idle time-out,
    // protocol or TLS failure). Connections this side closes, replaced ones
    // and released ones are not reported.
    std::function<void(std::uint64_t generation, const std::string& reason)> connectionShutdown;
    // Asked when a connection completes its handshake while another one is
    // current: none lets the newcomer take the current one's place; a text
    // turns the newcomer away (closed with that reason; the current one goes
    // on as if nothing happened). Absent: the newest connection is served.
    std::function<std::optional<std::string>(const QuicConnectionInfo& newcomer, const QuicConnectionInfo& current)>
        takeOver;
    // A newcomer was turned away by takeOver, with its reason.
    std::function<void(const QuicConnectionInfo& newcomer, const std::string& reason)> connectionRefused;
    // A connection becomes the current one: told before any of its frames
    // can be taken and before connectionAccepted.
    std::function<void(const QuicConnectionInfo& connection)> connectionServed;
};

// The QUIC server endpoint: one UDP socket and one I/O thread that owns
// every connection, its TLS session and its timers. Other threads reach a
// connection only through its channel and wake the thread through an
// eventfd. One connection is served: a newcomer becomes current when its
// handshake completes (unless the takeOver question turns it away), and the
// connection it replaces is closed with CONNECTION_CLOSE.
class QuicEndpoint final : private QuicConnectionOwner {
public:
    // Binds the socket and starts the I/O thread. Throws
    // TransportError::msquicUnavailable (port in use, bad identity, ...).
    QuicEndpoint(QuicEndpointSettings settings, const QuicServerIdentity& identity, QuicEndpointEvents events,
                 QuicDiagnostics& diagnostics);
    ~QuicEndpoint() override;
    QuicEndpoint(const QuicEndpoint&) = delete;
    QuicEndpoint& operator=(const QuicEndpoint&) = delete;

    // Closes every connection with CONNECTION_CLOSE and ends the thread.
    // Reports nothing; safe to call more than once.
    void stop();

    int port() const { return port_; }
    // True on the endpoint's own I/O thread (inside its callbacks).
    bool isIOThread() const { return std::this_thread::get_id() == ioThreadID_.load(); }
    // The current connection's channel, or none.
    std::shared_ptr<QuicConnectionChannel> current() const;
    // Forgets the current connection when it is `generation`, leaving it
    // open; its end is then not reported.
    void releaseCurrent(std::uint64_t generation);
    // Connections alive on the thread, closing ones included.
    std::size_t connectionCount() const { return connectionCount_.load(); }
    // CPU time the I/O thread has used.
    double ioThreadCPUSeconds() const;

private:
    // QuicConnectionOwner
    void transmit(const ngtcp2_addr& to, const std::uint8_t* data, std::size_t size, std::size_t segmentSize) override;
    void associate(const ngtcp2_cid& id, QuicConnection& connection) override;
    void dissociate(const ngtcp2_cid& id) override;
    const std::uint8_t* statelessResetSecret() const override { return resetSecret_; }
    std::size_t statelessResetSecretSize() const override { return sizeof resetSecret_; }

    void run();
    void handleDatagram(const std::uint8_t* data, std::size_t size, const SocketAddress& from, ngtcp2_tstamp now);
    void sendVersionNegotiation(const std::uint8_t* data, std::size_t size, const SocketAddress& from);
    void sendRetry(const ngtcp2_pkt_hd& initial, const SocketAddress& from, ngtcp2_tstamp now);
    void sendInvalidToken(const ngtcp2_pkt_hd& initial, const SocketAddress& from);
    // The half-open handshakes as the admission sees them.
    std::vector<HandshakeAdmission::Handshake> halfOpenHandshakes() const;
    void establish(QuicConnection& connection);
    void reap();
    void closeAll();

    QuicEndpointSettings settings_;
    QuicEndpointEvents events_;
    QuicDiagnostics& diagnostics_;
    std::unique_ptr<QuicTlsServerContext> tls_;
    std::unique_ptr<UdpSocket> socket_;
    std::shared_ptr<QuicWakeup> wakeup_;
    int port_ = 0;
    std::uint8_t resetSecret_[32]{};
    std::uint8_t retrySecret_[32]{};
    RetryConnectionIds retryIds_;  // I/O thread only

    // I/O thread only.
    HandshakeAdmission admission_;
    std::map<std::uint64_t, std::unique_ptr<QuicConnection>> connections_;
    std::unordered_map<std::string, QuicConnection*> routes_;
    std::uint64_t nextGeneration_ = 1;
    std::uint64_t newestEstablished_ = 0;  // generation of the newest established connection

    mutable std::mutex mutex_;
    std::shared_ptr<QuicConnectionChannel> current_;  // guarded

    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> connectionCount_{0};
    std::once_flag stopOnce_;
    std::thread thread_;
    std::atomic<std::thread::id> ioThreadID_{};
};

}  // namespace DidadivuTransport
