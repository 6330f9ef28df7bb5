#pragma once

#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "DidadivuSecurity/GnuTLSHandles.h"
#include "DidadivuTransport/DidadivuTransportModule.h"
#include "DidadivuTransport/QuicConnectionChannel.h"
#include "DidadivuTransport/QuicSendBuffer.h"
#include "DidadivuTransport/StreamFraming.h"
#include "DidadivuTransport/UdpSocket.h"

namespace DidadivuTransport {

class QuicConnection;
class QuicDiagnostics;
class QuicTlsServerContext;

// What a connection needs from the endpoint that owns it.
class QuicConnectionOwner {
public:
    virtual ~QuicConnectionOwner() = default;
    virtual void transmit(const ngtcp2_addr& to, const std::uint8_t* data, std::size_t size,
                          std::size_t segmentSize) = 0;
    // Packets carrying `id` belong to `connection` from now on / no longer.
    virtual void associate(const ngtcp2_cid& id, QuicConnection& connection) = 0;
    virtual void dissociate(const ngtcp2_cid& id) = 0;
    // The secret stateless-reset tokens are derived from.
    virtual const std::uint8_t* statelessResetSecret() const = 0;
    virtual std::size_t statelessResetSecretSize() const = 0;
};

// Settings of every server connection of one listener.
struct QuicConnectionSettings {
    std::chrono::nanoseconds idleTimeout = DidadivuTransportModule::idleTimeout;
    std::chrono::nanoseconds keepAliveInterval = DidadivuTransportModule::keepAliveInterval;
    std::chrono::nanoseconds handshakeTimeout = std::chrono::seconds(10);
    std::uint64_t maxClientBidiStreams = DidadivuTransportModule::maxClientBidiStreams;
    std::uint64_t maxDatagramFrameSize = DidadivuTransportModule::maxDatagramFrameSize;
    // Received bytes the client may have in flight before the host takes them.
    std::uint64_t streamReceiveWindow = 4u << 20;
    std::uint64_t connectionReceiveWindow = 32u << 20;
    QuicChannelLimits limits;
    // Told, on the I/O thread, when a frame or a receive error was queued
    // for the host and when the current connection changed.
    std::function<void()> onInbound;
};

// One server-side QUIC connection on the endpoint's I/O thread: the ngtcp2
// connection, its TLS session, its streams and their framing. Nothing here
// is touched by another thread; the host reaches the connection only through
// its channel.
class QuicConnection {
public:
    enum class Phase { handshaking, established, closing, draining, closed };
    // Why the connection ended: the peer closed it, the transport gave up
    // (idle time-out, protocol or TLS failure), or this side closed it.
    enum class End { none, peer, transport, local };

    // A connection for a client's first Initial packet. `retryOriginalDcid`
    // is the connection ID of the client's very first Initial when this one
    // carried a valid Retry token (none without a Retry). Throws
    // TransportError::msquicUnavailable when it cannot be created.
    QuicConnection(QuicConnectionOwner& owner, const QuicTlsServerContext& tls, const QuicConnectionSettings& settings,
                   QuicDiagnostics& diagnostics, QuicConnectionChannel::Wake wake, std::uint64_t generation,
                   const ngtcp2_pkt_hd& initial, const ngtcp2_path& path, ngtcp2_tstamp now,
                   const ngtcp2_cid* retryOriginalDcid = nullptr);
    ~QuicConnection();
    QuicConnection(const QuicConnection&) = delete;
    QuicConnection& operator=(const QuicConnection&) = delete;

    // One UDP datagram addressed to this connection.
    void receive(const ngtcp2_path& path, const std::uint8_t* data, std::size_t size, ngtcp2_tstamp now);
    // Runs timers that are due; sends what they produce.
    void handleExpiry(ngtcp2_tstamp now);
    // Takes what the host queued and sends as much as congestion allows.
    void flush(ngtcp2_tstamp now);
    // When handleExpiry() must run next; nothing when never.
    std::optional<ngtcp2_tstamp> deadline() const;

    // True once, right after the handshake completed.
    bool takeHandshakeCompleted();
    // Opens the server's control and video streams (the connection is current).
    void openServerStreams();
    // Closes with CONNECTION_CLOSE (application error 0, `reason`).
    void close(const std::string& reason, ngtcp2_tstamp now);
    // Forgets a connection at once without a word to the peer (a handshake
    // that gives up its place).
    void abandon() { finish(End::local); }

    Phase phase() const { return phase_; }
    End end() const { return end_; }
    std::uint64_t generation() const { return generation_; }
    const std::shared_ptr<QuicConnectionChannel>& channel() const { return channel_; }
    std::optional<std::string> remoteAddress() const;
    const SocketAddress& remote() const { return remote_; }
    const std::vector<ngtcp2_cid>& connectionIds() const { return connectionIds_; }
    // When the connection was created for the client's first Initial.
    ngtcp2_tstamp admittedAt() const { return admittedAt_; }
    // True once the client sent handshake data it could only have sent after
    // reading our answer: it is a real peer at work, not a silent one.
    bool clientProgressed() const { return clientProgressed_; }
    // When the client last sent new handshake data of that kind.
    ngtcp2_tstamp lastProgressAt() const { return lastProgressAt_; }
    // The client's round trip: the library's estimate once it has a sample,
    // else the time the client took to answer its Retry, else none.
    std::optional<ngtcp2_duration> roundTrip() const;
    // The client answered a Retry, `roundTrip` after it was sent.
    void setRetry(ngtcp2_duration roundTrip) { retryRoundTrip_ = roundTrip; }

private:
    struct Stream {
        enum class Role { control, video, file, peer };
        enum class Carries { unknown, control, file };
        std::int64_t id = -1;  // -1 until started (waiting for stream credit)
        Role role = Role::peer;
        bool bidirectional = true;
        QuicSendBuffer send;
        bool blocked = false;  // flow control held it back in the current write pass
        bool writable = true;  // false after the peer stopped or reset it
        Carries carries = Carries::unknown;
        std::optional<StreamFramer> framer;
        std::uint64_t fileSerial = 0;
        // Which of the host's bounded outbound queues this stream's bytes count against.
        std::optional<QuicOutboundStream> account;
        bool closed = false;
    };

    // ngtcp2 callbacks.
    static ngtcp2_conn* connectionFromRef(ngtcp2_crypto_conn_ref* ref);
    static int onReceiveCryptoData(ngtcp2_conn* conn, ngtcp2_crypto_level level, std::uint64_t offset,
                                   const std::uint8_t* data, std::size_t size, void* user);
    static int onHandshakeCompleted(ngtcp2_conn* conn, void* user);
    static int onReceiveStreamData(ngtcp2_conn* conn, std::uint32_t flags, std::int64_t id, std::uint64_t offset,
                                   const std::uint8_t* data, std::size_t size, void* user, void* streamUser);
    static int onAckedStreamData(ngtcp2_conn* conn, std::int64_t id, std::uint64_t offset, std::uint64_t length,
                                 void* user, void* streamUser);
    static int onStreamOpen(ngtcp2_conn* conn, std::int64_t id, void* user);
    static int onStreamClose(ngtcp2_conn* conn, std::uint32_t flags, std::int64_t id, std::uint64_t code, void* user,
                             void* streamUser);
    static int onStreamReset(ngtcp2_conn* conn, std::int64_t id, std::uint64_t finalSize, std::uint64_t code,
                             void* user, void* streamUser);
    static int onStreamStopSending(ngtcp2_conn* conn, std::int64_t id, std::uint64_t code, void* user,
                                   void* streamUser);
    static int onExtendMaxStreamData(ngtcp2_conn* conn, std::int64_t id, std::uint64_t max, void* user,
                                     void* streamUser);
    static int onExtendMaxLocalStreams(ngtcp2_conn* conn, std::uint64_t max, void* user);
    static void onRandom(std::uint8_t* dest, std::size_t size, const ngtcp2_rand_ctx* ctx);
    static int onNewConnectionId(ngtcp2_conn* conn, ngtcp2_cid* cid, std::uint8_t* token, std::size_t size, void* user);
    static int onRemoveConnectionId(ngtcp2_conn* conn, const ngtcp2_cid* cid, void* user);
    static int onReceiveDatagram(ngtcp2_conn* conn, std::uint32_t flags, const std::uint8_t* data, std::size_t size,
                                 void* user);
    static int onDatagramFinished(ngtcp2_conn* conn, std::uint64_t id, void* user);

    int handshakeCompleted();
    int receiveStreamData(std::int64_t id, std::uint32_t flags, const std::uint8_t* data, std::size_t size);
    void streamClosed(std::int64_t id);
    void routeFrame(Stream& stream, Support::Bytes frame);
    void creditBytes(std::int64_t id, std::uint64_t bytes);

    Stream* findStream(std::int64_t id);
    Stream& newLocalStream(Stream::Role role, bool bidirectional);
    void startPendingStreams();
    Stream* controlSendStream();
    Stream* nextSendableStream(const std::vector<Stream*>& skip);
    void applyPending(ngtcp2_tstamp now);
    void releaseStream(Stream& stream);
    void reportAcknowledged(Stream& stream, std::uint64_t bytes);
    void updateControlReadiness();

    void writePackets(ngtcp2_tstamp now);
    void handleLibraryError(int liberr, ngtcp2_tstamp now);
    void closeWith(const ngtcp2_connection_close_error& error, End end, ngtcp2_tstamp now);
    void enterDraining(End end, ngtcp2_tstamp now);
    void finish(End end);
    void markGone();

    struct ConnectionDeleter {
        void operator()(ngtcp2_conn* conn) const { ngtcp2_conn_del(conn); }
    };

    QuicConnectionOwner& owner_;
    const QuicConnectionSettings& settings_;
    QuicDiagnostics& diagnostics_;
    QuicConnectionChannel::Wake wake_;
    const std::uint64_t generation_;
    SocketAddress remote_;
    SocketAddress local_;

    ngtcp2_crypto_conn_ref connectionRef_{};
    DidadivuSecurity::GnuTLS::Session tls_;
    std::unique_ptr<ngtcp2_conn, ConnectionDeleter> conn_;

    Phase phase_ = Phase::handshaking;
    End end_ = End::none;
    bool handshakeCompletedEvent_ = false;
    const ngtcp2_tstamp admittedAt_;
    bool clientProgressed_ = false;
    ngtcp2_tstamp lastProgressAt_ = 0;
    ngtcp2_tstamp receivingAt_ = 0;  // the time of the datagram being read
    std::optional<ngtcp2_duration> retryRoundTrip_;
    std::vector<ngtcp2_cid> connectionIds_;
    std::shared_ptr<QuicConnectionChannel> channel_;

    std::unordered_map<std::int64_t, std::unique_ptr<Stream>> streams_;
    std::vector<std::unique_ptr<Stream>> unstarted_;
    Stream* control_ = nullptr;
    Stream* video_ = nullptr;
    Stream* file_ = nullptr;
    std::vector<Stream*> peerControl_;  // client-opened streams carrying control, oldest first
    // Closed streams live until the current top-level call returns, so
    // pointers held across library calls stay valid.
    std::vector<std::unique_ptr<Stream>> closedStreams_;
    std::uint64_t fileSerial_ = 0;

    std::deque<Support::Bytes> datagrams_;
    std::uint64_t nextDatagramId_ = 0;
    QuicConnectionChannel::Pending pending_;

    std::vector<std::uint8_t> txBuffer_;
    Support::Bytes closePacket_;
    std::uint64_t packetsWhileClosing_ = 0;
    ngtcp2_tstamp closeDeadline_ = 0;
};

}  // namespace DidadivuTransport
