#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DidadivuProtocol/ControlMessage.h"
#include "Support/BigEndian.h"

namespace DidadivuTransport {

// A QUIC client for tests and benchmarks, written independently of the
// server: it connects with ALPN "didadivu", can pin the server's certificate
// fingerprint and present a certificate of its own, and exposes what arrives
// on every stream and as datagrams. One I/O thread runs the connection; the
// calling thread waits on what it produces. Failures are
// TransportError::msquicUnavailable.
class QuicLoopbackClient {
public:
    struct Certificate {
        Support::Bytes certificateDER;
        Support::Bytes privateKeyDER;  // PKCS#8 or SEC1
    };
    struct Options {
        std::string alpn = "didadivu";                 // empty: offer no ALPN at all
        std::optional<std::string> pinnedFingerprint;  // the server's SHA-256, any accepted form
        std::optional<Certificate> certificate;
        std::uint64_t serverBidiStreams = 8;  // streams the server may open
        std::uint64_t serverUniStreams = 8;
        std::uint64_t streamWindow = 16u << 20;
        std::uint64_t connectionWindow = 64u << 20;
        std::uint64_t maxDatagramFrameSize = 1200;
        std::chrono::milliseconds idleTimeout{30000};
        // Keep received stream bytes for take/wait (false: only count them).
        bool retainStreamData = true;
        // The local IPv4 address to send from (any when empty).
        std::string bindAddress;
        // A client that never completes its handshake: it reads this many
        // packets from the server and ignores every later one (0: it does not
        // even answer a Retry; 1: it answers a Retry and stops there).
        std::optional<std::size_t> stallAfterPackets;
        // A client whose handshake starts to progress and then stalls: it
        // sends the first datagram that carries part of its Handshake flight
        // and from then on neither reads nor sends. With a certificate too large for one
        // datagram the server gets part of the flight and never the rest.
        bool stallAfterFirstHandshakeDatagram = false;
        // A client that feigns a long path and goes no further: it answers
        // only the server's Retry, this long after it came, and reads
        // nothing else (stallAfterPackets does not apply).
        std::optional<std::chrono::milliseconds> answerOnlyRetryAfter;
    };
    // How the connection ended.
    struct CloseInfo {
        bool byPeer = false;       // the server sent CONNECTION_CLOSE
        bool application = false;  // an application close (not a transport error)
        std::uint64_t errorCode = 0;
        std::string reason;
    };

    QuicLoopbackClient();
    explicit QuicLoopbackClient(Options options);
    ~QuicLoopbackClient();
    QuicLoopbackClient(const QuicLoopbackClient&) = delete;
    QuicLoopbackClient& operator=(const QuicLoopbackClient&) = delete;

    // Completes the handshake and opens the client's own control stream.
    // Does nothing when already connected.
    void connect(const std::string& host, int port, std::chrono::milliseconds timeout);
    // Sends the first flight and returns at once; the handshake goes on (or
    // stalls) on the client's thread.
    void startConnecting(const std::string& host, int port, std::chrono::milliseconds timeout);
    bool isConnected() const;
    Support::Bytes serverCertificateDER() const;
    std::string negotiatedProtocol() const;

    // Streams. The client's control stream is the first stream it opened.
    std::int64_t controlStreamID() const;
    // A new bidirectional stream; nothing while the server grants no more.
    std::optional<std::int64_t> openBidiStream();
    void send(std::int64_t stream, Support::Bytes bytes, bool fin = false);
    // How far into the stream the client has put its bytes into packets: the
    // server's stream credit bounds it.
    std::uint64_t sentByteCount(std::int64_t stream) const;
    // Every stream the server has sent on, in order of first arrival.
    std::vector<std::int64_t> serverStreams() const;
    // Waits until `count` bytes that were not taken yet are held for the
    // stream (or it ended, or the time-out passed); returns a copy of them.
    Support::Bytes waitForBytes(std::int64_t stream, std::size_t count, std::chrono::milliseconds timeout);
    // Removes and returns up to `max` held bytes of the stream.
    Support::Bytes takeBytes(std::int64_t stream, std::size_t max);
    std::uint64_t receivedByteCount(std::int64_t stream) const;
    bool streamFinished(std::int64_t stream) const;
    // Waits until the stream has received `count` bytes in total.
    bool waitForByteCount(std::int64_t stream, std::uint64_t count, std::chrono::milliseconds timeout);
    // While false, received bytes are not credited back to the server, so a
    // server that keeps sending runs out of flow-control credit.
    void setReading(bool reading);
    // Whether the client may open one more stream right now.
    std::uint64_t bidiStreamsLeft() const;

    // Control messages: sent on the client's control stream, received from
    // the server's control stream (the first server-opened bidirectional one).
    void sendControl(const DidadivuProtocol::ControlMessage& message);
    std::optional<Support::Bytes> receiveControlFrame(std::chrono::milliseconds timeout);
    std::optional<DidadivuProtocol::ControlMessage> receiveControl(std::chrono::milliseconds timeout);

    // Datagrams.
    void sendDatagram(Support::Bytes payload);
    std::optional<Support::Bytes> receiveDatagram(std::chrono::milliseconds timeout);

    // The end of the connection.
    bool waitForClose(std::chrono::milliseconds timeout);
    std::optional<CloseInfo> closeInfo() const;
    // Sends CONNECTION_CLOSE and stops.
    void close();
    // Stops at once without telling the server (a client that vanishes).
    void abandon();

private:
    class Engine;
    std::unique_ptr<Engine> engine_;
    Options options_;
};

}  // namespace DidadivuTransport
