/*
 * Exercises a QuicServer over real loopback sockets, from start-up and handshake through
 * replacement, refusal, idle end and stop, and then under crowds of half-open handshakes. The
 * usual test builds a ServerFixture, which is already listening, connects a QuicLoopbackClient and
 * waits for the fixture's recorded event before it reads the server's state, because the two ends
 * advance independently. The accepted and shutdown records are running totals, so a later wait
 * names the total reached so far plus one. Where a test installs its own callback, the callback
 * shares locals with the test body through a mutex or an atomic.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "DidadivuProtocol/ControlCodec.h"
#include "DidadivuSecurity/FingerprintFormatter.h"
#include "DidadivuTransport/TransportError.h"
#include "DidadivuTransport/UdpSocket.h"
#include "FakeInputInjector.h"
#include "QuicTestSupport.h"

using namespace DidadivuTransport;
using namespace QuicTestSupport;
using DidadivuProtocol::ControlMessage;
using DidadivuProtocol::ControlMessageType;

namespace {

// The session ID is random on each call, so a test can recognise its message only by the sequence
// number.
ControlMessage ping(std::uint64_t sequence) {
    ControlMessage::Fields fields;
    fields.type = ControlMessageType::ping;
    fields.sessionID = Support::Uuid::random();
    fields.sequence = sequence;
    return ControlMessage(fields);
}

// Keeps the keep-alive interval at a third of the idle time-out, 200 ms against 600 ms, so a
// client that is present is heard several times before the connection could expire. Raising the
// interval to the idle time-out or above would defeat the keep-alive test below.
QuicServerTuning shortTimeouts() {
    QuicServerTuning tuning;
    tuning.idleTimeout = 600ms;
    tuning.keepAliveInterval = 200ms;
    tuning.handshakeTimeout = 2000ms;
    return tuning;
}

// A TransportError counts as "not yet" and leads to another attempt, since the handshake can be
// over before the video stream can take a frame. The payload is copied into each frame, not moved,
// so a retry still has its bytes. The result is false when the attempts run out.
bool sendVideoWhenReady(QuicServer& server, Support::Bytes payload) {
    return eventually([&] {
        try {
            server.sendVideoFrame({Support::Uuid::random(), 1, 2, {}, payload});
            return true;
        } catch (const TransportError&) {
            return false;
        }
    });
}

}  // namespace

// Checks the connection from both ends: the client reports the protocol and certificate it saw,
// the server reports the client's address, and then one message and one video frame cross the
// connection.
TEST(QuicServerLifecycle, HandshakePresentsHostCertificateAndOpensControlAndVideoStreams) {
    ServerFixture fixture;
    auto client = fixture.connect();

    EXPECT_EQ(client->negotiatedProtocol(), "didadivu");
    EXPECT_EQ(client->serverCertificateDER(), hostCertificate().certificateDER);
    // The fingerprint is computed from the bytes the client received, not from the host's own
    // copy, so it has to match independently.
    EXPECT_EQ(DidadivuSecurity::FingerprintFormatter::sha256Fingerprint(client->serverCertificateDER()),
              hostCertificate().sha256Fingerprint());

    ASSERT_TRUE(fixture.events.waitForAccepted(1));
    const std::string address = fixture.events.accepted().front();
    // The client's port differs from run to run, so only the start of the address is compared;
    // rfind with position 0 serves as a "starts with" test.
    EXPECT_EQ(address.rfind("127.0.0.1:", 0), 0u) << address;
    auto current = fixture.server->currentConnection();
    ASSERT_TRUE(current);
    EXPECT_EQ(current->remoteAddress, address);

    // The server's control stream is its first bidirectional stream (1), the
    // video stream its first unidirectional one (3).
    fixture.server->sendControl(ping(9));
    auto received = client->receiveControl(5s);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->type(), ControlMessageType::ping);
    EXPECT_EQ(received->sequence(), 9u);
    ASSERT_TRUE(sendVideoWhenReady(*fixture.server, Support::Bytes(100, 7)));
    // 140 is more than the 100 payload bytes, so the wait ends only once bytes beyond the payload
    // have arrived on the stream too.
    EXPECT_TRUE(client->waitForByteCount(3, 140, 5s));
    // Comparing the whole list also shows that the server opened no further stream up to this
    // point.
    EXPECT_EQ(client->serverStreams(), (std::vector<std::int64_t>{1, 3}));
    EXPECT_TRUE(fixture.errorLines.contains("\"event\":\"didadivu_msquic_video_stream_opened\",\"status\":\"0x0\""));
}

// The matching pin comes first, so the failure that follows can be put down to the pin and not to
// the connection.
TEST(QuicServerLifecycle, PinnedFingerprintIsCheckedByTheClient) {
    ServerFixture fixture;
    QuicLoopbackClient::Options pinned;
    pinned.pinnedFingerprint = hostCertificate().sha256Fingerprint();
    EXPECT_NO_THROW(fixture.connect(pinned));

    QuicLoopbackClient::Options wrong;
    // Has the length of a SHA-256 digest in hex, so it is the value that differs and not the size.
    wrong.pinnedFingerprint = std::string(64, 'A');
    EXPECT_THROW(fixture.connect(wrong), TransportError);
}

TEST(QuicServerLifecycle, RefusesEveryOtherApplicationProtocol) {
    for (const std::string alpn : {"h3", "didadivu2", ""}) {
        SCOPED_TRACE("ALPN '" + alpn + "'");
        // A fresh server for each protocol name keeps the accepted list below free of earlier
        // attempts.
        ServerFixture fixture;
        QuicLoopbackClient::Options options;
        options.alpn = alpn;
        QuicLoopbackClient client(options);
        try {
            // If this returns, FAIL() leaves the whole test at once, so the remaining names are
            // not tried.
            client.connect("127.0.0.1", fixture.port, 3s);
            FAIL() << "connected with a foreign protocol";
        } catch (const TransportError& error) {
            EXPECT_EQ(error.kind(), TransportError::Kind::msquicUnavailable);
        }
        EXPECT_TRUE(fixture.events.accepted().empty());
        EXPECT_FALSE(fixture.server->currentConnection());
    }
}

// Generations order the connections: the newcomer's is greater than that of the client it
// replaces, which is how the test tells the two apart without comparing addresses.
TEST(QuicServerLifecycle, NewestClientReplacesTheCurrentOneAtHandshakeCompletion) {
    ServerFixture fixture;
    auto first = fixture.connect();
    ASSERT_TRUE(fixture.events.waitForAccepted(1));
    // Dereferencing currentConnection() relies on the wait above; before the client is accepted
    // there may be no connection to read.
    const auto firstGeneration = fixture.server->currentConnection()->generation;

    auto second = fixture.connect();
    ASSERT_TRUE(fixture.events.waitForAccepted(2));
    EXPECT_GT(fixture.server->currentConnection()->generation, firstGeneration);

    // The first client is told with CONNECTION_CLOSE; its end is not reported.
    ASSERT_TRUE(first->waitForClose(5s));
    auto info = first->closeInfo();
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->byPeer);
    EXPECT_TRUE(info->application);
    EXPECT_EQ(info->reason, "replaced by a newer connection");
    // That something does not happen can't be waited for, so a late shutdown report gets 100 ms to
    // show up before the list is checked.
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(fixture.events.shutdowns().empty());

    // Messages go to the newest client only.
    fixture.server->sendControl(ping(3));
    auto received = second->receiveControl(5s);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->sequence(), 3u);

    // The newest client's own close is reported as the peer's.
    second->close();
    ASSERT_TRUE(fixture.events.waitForShutdown(1));
    // The list holds this one entry only, which proves again that the replaced client's end was
    // not recorded.
    EXPECT_EQ(fixture.events.shutdowns(), (std::vector<std::string>{"peer_shutdown"}));
    EXPECT_FALSE(fixture.server->currentConnection());
}

// The host may keep the connection it serves: a newcomer it turns away is
// closed with the host's reason, and the served client goes on untouched.
TEST(QuicServerLifecycle, ANewcomerTheHostTurnsAwayIsClosedWithItsReasonAndTheServedOneGoesOn) {
    ServerFixture fixture;
    struct Question {
        std::uint64_t newcomer, current;
        std::string newcomerAddress;
    };
    // Guards questions and refused, which the server's callbacks fill while the test body reads
    // them.
    std::mutex mutex;
    std::vector<Question> questions;
    std::vector<QuicConnectionInfo> refused;
    std::condition_variable refusedChanged;
    fixture.server->setTakeOverDecision(
        [&](const QuicConnectionInfo& newcomer, const QuicConnectionInfo& current) -> std::optional<std::string> {
            std::lock_guard lock(mutex);
            questions.push_back({newcomer.generation, current.generation, newcomer.remoteAddress.value_or("")});
            if (newcomer.remoteAddress.value_or("").rfind("127.0.0.2:", 0) == 0)
                return std::string("the host is serving another device");
            return std::nullopt;
        });
    fixture.server->setOnConnectionRefused([&](const QuicConnectionInfo& newcomer, const std::string& reason) {
        std::lock_guard lock(mutex);
        EXPECT_EQ(reason, "the host is serving another device");
        refused.push_back(newcomer);
        // Notifies after the entry is stored, so the waiting test finds the new size when it
        // wakes.
        refusedChanged.notify_all();
    });

    auto served = fixture.connect();
    ASSERT_TRUE(fixture.events.waitForAccepted(1));
    const auto servedGeneration = fixture.server->currentConnection()->generation;
    {
        std::lock_guard lock(mutex);
        EXPECT_TRUE(questions.empty()) << "nobody to keep: the first client is not asked about";
    }

    // Repeating the refusal shows that turning one stranger away leaves nothing behind that would
    // let the next one in or disturb the served client.
    constexpr int strangers = 3;
    for (int i = 0; i < strangers; ++i) {
        SCOPED_TRACE("stranger " + std::to_string(i));
        QuicLoopbackClient::Options options;
        options.bindAddress = "127.0.0.2";
        // The certificate lets the test check further down that the refusal callback already knows
        // the newcomer's fingerprint.
        options.certificate = clientCertificate();
        QuicLoopbackClient stranger(options);
        try {
            stranger.connect("127.0.0.1", fixture.port, 5s);
        } catch (const TransportError&) {
            // The close may overtake the end of the client's own handshake.
        }
        ASSERT_TRUE(stranger.waitForClose(5s));
        const auto info = stranger.closeInfo();
        ASSERT_TRUE(info);
        EXPECT_TRUE(info->byPeer);
        EXPECT_TRUE(info->application);
        EXPECT_EQ(info->reason, "the host is serving another device");
        {
            std::unique_lock lock(mutex);
            // The expected size grows with the round, 1, 2, then 3. The predicate is also checked
            // before sleeping, so a refusal reported earlier than this wait is not missed.
            ASSERT_TRUE(refusedChanged.wait_for(lock, 5s, [&] { return refused.size() == std::size_t(i + 1); }));
            EXPECT_EQ(refused.back().remoteAddress.value_or("").rfind("127.0.0.2:", 0), 0u);
            EXPECT_TRUE(refused.back().peerCertificateFingerprint);
            // Each stranger is weighed against the same served generation, never against a
            // stranger refused before it.
            EXPECT_EQ(questions.back().current, servedGeneration);
        }
        // The served client noticed nothing: still current, still reached.
        EXPECT_EQ(fixture.server->currentConnection()->generation, servedGeneration);
        // The sequence changes with the round (100, 101, 102), so a message left over from an
        // earlier round can't pass for this one.
        fixture.server->sendControl(ping(100 + i));
        const auto received = served->receiveControl(5s);
        ASSERT_TRUE(received);
        EXPECT_EQ(received->sequence(), std::uint64_t(100 + i));
    }
    EXPECT_EQ(fixture.events.accepted().size(), 1u);
    EXPECT_TRUE(fixture.events.shutdowns().empty());
    // No close information means that the served client has not seen its connection end.
    EXPECT_FALSE(served->closeInfo());

    // A newcomer the decision lets through replaces the served client as before.
    auto successor = fixture.connect();
    ASSERT_TRUE(fixture.events.waitForAccepted(2));
    ASSERT_TRUE(served->waitForClose(5s));
    EXPECT_EQ(served->closeInfo()->reason, "replaced by a newer connection");
    EXPECT_GT(fixture.server->currentConnection()->generation, servedGeneration);
}

// The expected reason is "transport_shutdown", where a client that closes properly yields
// "peer_shutdown". The wait of 10 s leaves ample room beyond the 600 ms idle time-out.
TEST(QuicServerLifecycle, ClientThatVanishesIsReportedAfterTheIdleTimeout) {
    ServerFixture fixture(shortTimeouts());
    auto client = fixture.connect();
    ASSERT_TRUE(fixture.events.waitForAccepted(1));
    client->abandon();
    ASSERT_TRUE(fixture.events.waitForShutdown(1, 10s));
    EXPECT_EQ(fixture.events.shutdowns(), (std::vector<std::string>{"transport_shutdown"}));
    EXPECT_FALSE(fixture.server->currentConnection());
}

TEST(QuicServerLifecycle, KeepAliveHoldsAnIdleButPresentClient) {
    ServerFixture fixture(shortTimeouts());
    auto client = fixture.connect();
    ASSERT_TRUE(fixture.events.waitForAccepted(1));
    // The test sends nothing during this pause. It spans two and a half idle time-outs and about
    // seven keep-alive intervals, so only keep-alive traffic can hold the connection.
    std::this_thread::sleep_for(1500ms);  // well past the 600 ms idle time-out
    EXPECT_TRUE(client->isConnected());
    EXPECT_TRUE(fixture.events.shutdowns().empty());
}

TEST(QuicServerLifecycle, NinthClientStreamIsRefusedUntilOneCloses) {
    ServerFixture fixture;
    auto client = fixture.connect();
    // The client's control stream is the first of its eight.
    std::vector<std::int64_t> streams{client->controlStreamID()};
    for (int i = 0; i < 7; ++i) {
        auto stream = client->openBidiStream();
        // The label counts the control stream as stream 1, so i = 0 is stream 2 and i = 6 is
        // stream 8.
        ASSERT_TRUE(stream) << "stream " << i + 2;
        streams.push_back(*stream);
    }
    EXPECT_FALSE(client->openBidiStream());

    // Sends no data and only marks the end of the client's side. The place becomes free once the
    // server has dealt with that, so the next open is retried, not expected to work at once.
    client->send(streams.back(), {}, true);
    std::optional<std::int64_t> ninth;
    EXPECT_TRUE(eventually([&] { return (ninth = client->openBidiStream()).has_value(); }));
}

TEST(QuicServerLifecycle, RecordsThePresentedClientCertificate) {
    ServerFixture fixture;
    {
        // This client presents no certificate, and both certificate fields must then be absent,
        // not merely empty.
        auto anonymous = fixture.connect();
        ASSERT_TRUE(fixture.events.waitForAccepted(1));
        auto info = fixture.server->currentConnection();
        ASSERT_TRUE(info);
        EXPECT_FALSE(info->peerCertificateDER);
        EXPECT_FALSE(info->peerCertificateFingerprint);
    }
    auto identity = clientCertificate();
    QuicLoopbackClient::Options options;
    options.certificate = identity;
    auto client = fixture.connect(options);
    // The anonymous client was the first acceptance, so the second one belongs to the client with
    // the certificate.
    ASSERT_TRUE(fixture.events.waitForAccepted(2));
    auto info = fixture.server->currentConnection();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->peerCertificateDER, identity.certificateDER);
    EXPECT_EQ(info->peerCertificateFingerprint,
              DidadivuSecurity::FingerprintFormatter::sha256Fingerprint(identity.certificateDER));
}

TEST(QuicServerLifecycle, PortInUseFailsClearlyAndLeavesTheServerIdle) {
    int blocker = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port 0 lets the system pick a free port, and getsockname then reads which one it was. The
    // socket stays open until the end of the test, so the port remains taken while the server
    // tries it.
    ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(blocker, reinterpret_cast<sockaddr*>(&address), &length);
    const int port = ntohs(address.sin_port);

    CapturedLines lines;
    QuicServerTuning tuning;
    tuning.errorLines = &lines.writer();
    tuning.outputLines = &lines.writer();
    QuicServer server(TransportConfiguration(port, true), hostCertificate(), nullptr, false, tuning);
    try {
        server.startListening();
        FAIL() << "listened on a port in use";
    } catch (const TransportError& error) {
        EXPECT_EQ(error.kind(), TransportError::Kind::msquicUnavailable);
        // The message has to name the address and port that could not be bound, so that a user can
        // see which port is in the way.
        EXPECT_NE(error.detail().find("bind(UDP socket 0.0.0.0:" + std::to_string(port) + ")"), std::string::npos)
            << error.detail();
        EXPECT_NE(error.detail().find("Address already in use"), std::string::npos) << error.detail();
        EXPECT_EQ(std::string(error.what()).rfind("msquic unavailable: ", 0), 0u);
    }
    // A failed start returns to idle, not to stopped, which the next test shows to be final.
    EXPECT_EQ(server.state(), TransportState::idle());
    ::close(blocker);
}

TEST(QuicServerLifecycle, StartAndStopAreIdempotentAndStoppedIsFinal) {
    ServerFixture fixture;
    EXPECT_EQ(fixture.server->state(), TransportState::listening(fixture.port));
    // Starting again while listening neither throws nor changes the port.
    EXPECT_NO_THROW(fixture.server->startListening());
    EXPECT_EQ(fixture.server->state(), TransportState::listening(fixture.port));

    fixture.server->stop();
    EXPECT_EQ(fixture.server->state(), TransportState::stopped());
    EXPECT_NO_THROW(fixture.server->stop());
    // After stop() a start is ignored without an exception, so a caller has to look at the state
    // to learn that the server is not listening.
    EXPECT_NO_THROW(fixture.server->startListening());
    EXPECT_EQ(fixture.server->state(), TransportState::stopped());
    // The port is free again.
    EXPECT_NO_THROW(UdpSocket("127.0.0.1", fixture.port));
}

// A stop behaves like a replacement: the client learns the reason, but no shutdown event is
// recorded for an end the server brought about itself.
TEST(QuicServerLifecycle, StopClosesTheClientWithoutReportingIt) {
    ServerFixture fixture;
    auto client = fixture.connect();
    ASSERT_TRUE(fixture.events.waitForAccepted(1));
    fixture.server->stop();
    ASSERT_TRUE(client->waitForClose(5s));
    ASSERT_TRUE(client->closeInfo());
    EXPECT_EQ(client->closeInfo()->reason, "server stopped");
    EXPECT_TRUE(fixture.events.shutdowns().empty());
}

TEST(QuicServerLifecycle, MissingAccessibilityIsAnnouncedAtStart) {
    auto injector = std::make_shared<FakeInputInjector>();
    // Must be set before the fixture is built, because the announcement is made while the server
    // starts.
    injector->permission = false;
    ServerFixture fixture({}, injector);
    EXPECT_TRUE(fixture.outputLines.contains(
        "{\"event\":\"didadivu_accessibility_permission_missing\",\"message\":\"Input control is not available: "
        "the X server named by DISPLAY has no XTEST extension or cannot be reached. Run DidadivuHost inside the "
        "desktop's X11 session with XTEST enabled.\"}"));
}

TEST(QuicServerLifecycle, CertificateWithoutKeyFailsToStart) {
    auto certificate = hostCertificate();
    // Only this local copy loses its key; the certificate itself stays in place, so the failure is
    // due to the missing key alone.
    certificate.privateKeyRepresentation.reset();
    QuicServer server(TransportConfiguration(freeUdpPort(), true), certificate);
    EXPECT_THROW(server.startListening(), TransportError);
    EXPECT_EQ(server.state(), TransportState::idle());
}

TEST(QuicServerLifecycle, AnswersAnUnknownVersionWithVersionNegotiation) {
    ServerFixture fixture;
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<std::uint16_t>(fixture.port));
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Without an answer recv gives up after 2 s and the test fails on the length check instead of
    // hanging.
    timeval timeout{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

    // A long header with version 0x1a2a3a4a, 8-byte connection IDs, padded to
    // the size of a client's first packet.
    std::vector<std::uint8_t> packet(1200, 0);
    // Sets the two top bits, the long-header bit and the fixed bit. The layout that follows is
    // version in bytes 1 to 4, destination ID length in byte 5, the ID in 6 to 13, source ID
    // length in byte 14 and that ID in 15 to 22.
    packet[0] = 0xC0;
    const std::uint8_t version[] = {0x1a, 0x2a, 0x3a, 0x4a};
    std::copy(version, version + 4, packet.begin() + 1);
    packet[5] = 8;
    // The two IDs use different ranges, 0x10 to 0x17 and 0x20 to 0x27, so the checks on the answer
    // can tell whether they were swapped.
    for (int i = 0; i < 8; ++i) packet[6 + i] = static_cast<std::uint8_t>(0x10 + i);
    packet[14] = 8;
    for (int i = 0; i < 8; ++i) packet[15 + i] = static_cast<std::uint8_t>(0x20 + i);
    ASSERT_EQ(::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&server), sizeof server),
              static_cast<ssize_t>(packet.size()));

    std::uint8_t answer[1500];
    ssize_t n = ::recv(fd, answer, sizeof answer, 0);
    ::close(fd);
    // The header takes 1 + 4 + 1 + 8 + 1 + 8 = 23 bytes, and at least one offered version of 4
    // bytes has to follow, which makes 27.
    ASSERT_GE(n, 27);
    EXPECT_NE(answer[0] & 0x80, 0);
    EXPECT_EQ(Support::loadBigEndian32(answer + 1), 0u);  // Version Negotiation
    // Its destination is our source connection ID and the other way round.
    EXPECT_EQ(answer[5], 8);
    EXPECT_EQ(answer[6], 0x20);
    EXPECT_EQ(answer[14], 8);
    EXPECT_EQ(answer[15], 0x10);
    bool offersVersion1 = false;
    // The offered versions start at byte 23 and are read four bytes at a time; the bound keeps the
    // last read inside the bytes received.
    for (ssize_t offset = 23; offset + 4 <= n; offset += 4)
        offersVersion1 = offersVersion1 || Support::loadBigEndian32(answer + offset) == 1u;
    EXPECT_TRUE(offersVersion1);
    EXPECT_TRUE(fixture.events.accepted().empty());
}

TEST(QuicServerLifecycle, AClientThatAnswersARetryIsServed) {
    QuicServerTuning tuning;
    tuning.retryThreshold = 0;  // every client must answer a Retry
    ServerFixture fixture(tuning);
    QuicLoopbackClient::Options options;
    options.bindAddress = "127.0.0.3";
    auto client = fixture.connect(options);
    EXPECT_TRUE(client->isConnected());
    ASSERT_TRUE(fixture.events.waitForAccepted(1));
    // A message sent over the connection shows that it is usable after the extra round trip, not
    // just reported as connected.
    client->sendControl(ping(5));
    std::optional<ControlMessage> received;
    ASSERT_TRUE(eventually([&] { return (received = fixture.server->receiveControl()).has_value(); }));
    EXPECT_EQ(received->sequence(), 5u);
}

TEST(QuicServerLifecycle, HandshakeFloodDoesNotKeepARealClientOut) {
    // The host's own limits and handshake time-out: the flood's handshakes
    // stay half-open for the whole test.
    ServerFixture fixture;
    const std::size_t limit = QuicServerTuning{}.maxHandshakingConnections;
    std::vector<std::unique_ptr<QuicLoopbackClient>> flood;
    // Starts a handshake without waiting for it, then keeps the client in the vector, so it lives
    // on as a half-open connection until the test ends.
    auto stalled = [&](const std::string& from, std::size_t packets) {
        QuicLoopbackClient::Options options;
        options.bindAddress = from;
        options.stallAfterPackets = packets;
        auto client = std::make_unique<QuicLoopbackClient>(options);
        client->startConnecting("127.0.0.1", fixture.port, 30s);
        flood.push_back(std::move(client));
    };
    // Twenty clients that send a first Initial and nothing more, from many
    // ports of the real client's own address, and twenty that answer the
    // Retry and stall there, from eight other addresses.
    for (int i = 0; i < 20; ++i) stalled("127.0.0.1", 0);
    for (int i = 0; i < 20; ++i) stalled("127.0.0." + std::to_string(2 + i % 8), 1);
    // The real clients must meet a full server, or the test would prove nothing. If the limit
    // grows beyond what these forty clients can fill, the wait runs out and the test ends here.
    ASSERT_TRUE(eventually([&] { return fixture.server->connectionCount() >= limit; }, 5s))
        << fixture.server->connectionCount();

    // More of the second kind keep coming while real clients connect (the
    // thread is stopped and joined however the test ends).
    std::vector<std::unique_ptr<QuicLoopbackClient>> more;
    // The vector it fills is declared before the thread, so it outlives it, and no other thread
    // touches it. With 200 clients and a pause of 5 ms after each, the flood lasts about a second
    // or more unless it is stopped sooner.
    std::jthread flooder([&](std::stop_token stop) {
        for (int i = 0; i < 200 && !stop.stop_requested(); ++i) {
            QuicLoopbackClient::Options options;
            options.bindAddress = "127.0.0." + std::to_string(2 + i % 8);
            options.stallAfterPackets = 1;
            auto client = std::make_unique<QuicLoopbackClient>(options);
            client->startConnecting("127.0.0.1", fixture.port, 30s);
            more.push_back(std::move(client));
            std::this_thread::sleep_for(5ms);
        }
    });
    std::size_t most = 0;
    std::size_t accepted = 0;
    // The second real client comes from an address of its own: one that
    // shares its address with stalled handshakes competes with them for that
    // address's places, and on a busy machine may lose its place before it
    // can answer.
    for (const char* from : {"127.0.0.1", "127.0.0.12"}) {
        SCOPED_TRACE(from);
        QuicLoopbackClient::Options options;
        options.bindAddress = from;
        std::unique_ptr<QuicLoopbackClient> real;
        ASSERT_NO_THROW(real = fixture.connect(options));
        EXPECT_TRUE(fixture.events.waitForAccepted(++accepted, 10s));
        real->sendControl(ping(accepted));
        std::optional<ControlMessage> received;
        EXPECT_TRUE(eventually([&] { return (received = fixture.server->receiveControl()).has_value(); }));
        // Sampled while the flood is still running, when the count is likely to be highest; the
        // check after the join sees only what is left.
        most = std::max(most, fixture.server->connectionCount());
    }
    flooder.request_stop();
    flooder.join();
    // Memory stays bounded: the handshakes in progress never pass the limit
    // (the real clients and their closing connections come on top).
    EXPECT_LE(most, limit + 3);
    EXPECT_LE(fixture.server->connectionCount(), limit + 3);
    // Exactly the two real clients were accepted, so no stalled handshake was ever counted as a
    // connection.
    EXPECT_EQ(fixture.events.accepted().size(), 2u);
}

TEST(QuicServerLifecycle, ValidatedFloodFromManyAddressesDoesNotKeepARealClientOut) {
    // The host's own limits. Clients from 64 addresses answer the Retry with
    // their valid token and go silent, a few hundred a second, each resending
    // its token-bearing Initial while it lives: one each from many addresses
    // ties them all as "busiest".
    ServerFixture fixture;
    HandshakeFlood::Options options;
    for (int i = 0; i < 64; ++i) options.addresses.push_back("127.0.0." + std::to_string(10 + i));
    HandshakeFlood flood(fixture.port, options);
    const std::size_t limit = QuicServerTuning{}.maxHandshakingConnections;
    // In full swing: every flooding address came a few times and all places are taken.
    ASSERT_TRUE(eventually(
        [&] { return flood.started() >= 4 * options.addresses.size() && fixture.server->connectionCount() >= limit; },
        20s))
        << fixture.server->connectionCount();

    // A real client dials again and again from another address while it goes
    // on; a dial is served when both ends see the connection and a message
    // crosses it.
    const std::size_t dials = 20;
    std::size_t served = 0;
    for (std::size_t dial = 1; dial <= dials; ++dial) {
        SCOPED_TRACE("dial " + std::to_string(dial));
        // Read before dialling, so that the wait below can only be met by an acceptance that came
        // after this point.
        const std::size_t acceptedBefore = fixture.events.accepted().size();
        QuicLoopbackClient::Options real;
        real.bindAddress = "127.0.0.200";
        QuicLoopbackClient client(real);
        try {
            client.connect("127.0.0.1", fixture.port, 5s);
        } catch (const TransportError& error) {
            ADD_FAILURE() << error.what();
            // A failed dial is recorded and the loop goes on, so the final comparison shows how
            // many of the twenty dials were served and not just that one failed.
            continue;
        }
        if (!fixture.events.waitForAccepted(acceptedBefore + 1, 5s)) {
            ADD_FAILURE() << "the client finished its handshake but the server never did";
            continue;
        }
        client.sendControl(ping(dial));
        std::optional<ControlMessage> received;
        EXPECT_TRUE(eventually([&] { return (received = fixture.server->receiveControl()).has_value(); }));
        if (received) ++served;
        client.close();
    }
    // Taken before the flood is stopped, so the failure message tells how much pressure there was
    // during the dials.
    const std::size_t started = flood.started();
    flood.stop();
    EXPECT_EQ(served, dials) << "flood handshakes started meanwhile: " << started;
    // Memory stays bounded: the handshakes in progress never pass the limit.
    EXPECT_LE(fixture.server->connectionCount(), limit + 3);
}

// stop() is called from inside the server's own callback, so it must not wait for that callback to
// return.
TEST(QuicServerLifecycle, StopFromAConnectionCallbackDoesNotDeadlock) {
    ServerFixture fixture;
    std::atomic<bool> stopped{false};
    fixture.server->setOnConnectionEstablished([&](const QuicConnectionInfo&) {
        fixture.server->stop();
        // Set only after stop() has returned, so the wait below succeeds only if the call did not
        // hang. The test watches this flag and not the fixture's events.
        stopped = true;
    });
    auto client = fixture.connect();
    ASSERT_TRUE(eventually([&] { return stopped.load(); }));
    EXPECT_EQ(fixture.server->state(), TransportState::stopped());
    EXPECT_TRUE(client->waitForClose(5s));
}
