#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "DidadivuProtocol/ControlCodec.h"
#include "DidadivuTransport/TransportError.h"
#include "QuicTestSupport.h"

using namespace DidadivuTransport;
using namespace QuicTestSupport;
using DidadivuProtocol::ControlMessage;
using DidadivuProtocol::ControlMessageType;

namespace {

ControlMessage ping(std::uint64_t sequence) {
    ControlMessage::Fields fields;
    fields.type = ControlMessageType::ping;
    fields.sessionID = Support::Uuid::random();
    fields.sequence = sequence;
    return ControlMessage(fields);
}

}  // namespace

TEST(QuicServerFlood, HandshakesThatProgressAndStallDoNotKeepARealClientOut) {
    // The host's own limits. Clients from 64 addresses, 300 a second, answer
    // the Retry, send the first datagram of their Handshake flight (part of
    // a certificate too large for one datagram) and go silent: each counts
    // as a client at work until it stalls. Meanwhile a real client dials
    // again and again from an address of its own, over loopback and over a
    // path 60 ms long each way, until the flood has dialled for ten seconds.
    // Every real dial must be served: both ends see the connection and a
    // message crosses it.
    const auto floodCertificate = largeClientCertificate(3000);
    const std::size_t floodDialsWhileDialling = 3000;
    struct Path {
        const char* name;
        std::chrono::milliseconds delay;
        const char* from;
    };
    for (const Path& path : {Path{"loopback", 0ms, "127.0.2.1"}, Path{"60 ms each way", 60ms, "127.0.2.2"}}) {
        SCOPED_TRACE(path.name);
        ServerFixture fixture;
        HandshakeFlood::Options options;
        for (int i = 1; i <= 64; ++i) options.addresses.push_back("127.0.1." + std::to_string(i));
        options.stallAfterFirstHandshakeDatagram = true;
        options.certificate = floodCertificate;
        options.interval = std::chrono::microseconds(1000000 / 300);
        HandshakeFlood flood(fixture.port, options);
        const std::size_t limit = QuicServerTuning{}.maxHandshakingConnections;
        // In full swing: every flooding address came a few times and all places are taken.
        ASSERT_TRUE(eventually(
            [&] {
                return flood.started() >= 4 * options.addresses.size() && fixture.server->connectionCount() >= limit;
            },
            20s))
            << fixture.server->connectionCount();

        const std::size_t floodEnd = flood.started() + floodDialsWhileDialling;
        std::size_t dials = 0;
        std::size_t served = 0;
        std::size_t most = 0;
        while (flood.started() < floodEnd) {
            ++dials;
            SCOPED_TRACE("dial " + std::to_string(dials));
            const std::size_t acceptedBefore = fixture.events.accepted().size();
            std::unique_ptr<DelayRelay> relay;
            QuicLoopbackClient::Options real;
            int port = fixture.port;
            if (path.delay.count() > 0) {
                relay = std::make_unique<DelayRelay>(path.from, fixture.port, path.delay);
                port = relay->port();
            } else {
                real.bindAddress = path.from;
            }
            QuicLoopbackClient client(real);
            try {
                client.connect("127.0.0.1", port, 5s);
            } catch (const TransportError& error) {
                ADD_FAILURE() << error.what();
                continue;
            }
            if (!fixture.events.waitForAccepted(acceptedBefore + 1, 5s)) {
                ADD_FAILURE() << "the client finished its handshake but the server never did";
                continue;
            }
            client.sendControl(ping(dials));
            std::optional<ControlMessage> received;
            EXPECT_TRUE(eventually([&] { return (received = fixture.server->receiveControl()).has_value(); }));
            if (received) ++served;
            most = std::max(most, fixture.server->connectionCount());
            client.close();
        }
        flood.stop();
        EXPECT_EQ(served, dials);
        EXPECT_GE(dials, 5u);
        // No flooding client ever completed its handshake: all it sent was
        // part of its flight.
        for (const auto& address : fixture.events.accepted())
            EXPECT_EQ(address.rfind(std::string(path.from) + ":", 0), 0u) << address;
        // Memory stays bounded: 3000 flood dials leave no more than the
        // limit of handshakes in progress. The real client's connection and
        // those of its last dials, draining for three probe time-outs after
        // it closed them (longer on a busy machine), come on top.
        EXPECT_LE(most, limit + 10);
        std::printf("%s: %zu real dials served while the flood dialled %zu times; connections at most %zu\n", path.name,
                    served, floodDialsWhileDialling, most);
    }
}

TEST(QuicServerFlood, ASlowPathFloodFromFreshAddressesDoesNotKeepARealClientOut) {
    // The host's own limits. Clients, 100 a second, each from a loopback
    // address of its own among 2,500 (none comes twice while the test
    // runs), hold the Retry 300 ms before they answer it, as if on a long
    // path, and then go silent: each asks for the longest protection and
    // none ever earns its address a record. Meanwhile a real client dials
    // again and again from an address of its own, over loopback and over a
    // path 60 ms long each way, for two seconds of the flood in full swing:
    // it is never turned away nor pushed out, and every dial is served.
    struct Path {
        const char* name;
        std::chrono::milliseconds delay;
        const char* from;
    };
    for (const Path& path : {Path{"loopback", 0ms, "127.0.2.3"}, Path{"60 ms each way", 60ms, "127.0.2.4"}}) {
        SCOPED_TRACE(path.name);
        ServerFixture fixture;
        fixture.server->setVerboseLogging(true);
        HandshakeFlood::Options options;
        for (int i = 0; i < 2500; ++i)
            options.addresses.push_back("127.3." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1));
        options.answerOnlyRetryAfter = 300ms;
        options.interval = 10ms;
        HandshakeFlood flood(fixture.port, options);
        const std::size_t limit = QuicServerTuning{}.maxHandshakingConnections;
        // In full swing: a second of dials came and every place is taken.
        ASSERT_TRUE(
            eventually([&] { return flood.started() >= 100 && fixture.server->connectionCount() >= limit; }, 20s))
            << fixture.server->connectionCount();

        // At least eight dials, and on until the flood dialled two seconds more.
        const std::size_t floodEnd = flood.started() + 200;
        std::size_t dials = 0;
        std::size_t served = 0;
        while (dials < 8 || flood.started() < floodEnd) {
            const std::size_t dial = ++dials;
            SCOPED_TRACE("dial " + std::to_string(dial));
            const std::size_t acceptedBefore = fixture.events.accepted().size();
            std::unique_ptr<DelayRelay> relay;
            QuicLoopbackClient::Options real;
            int port = fixture.port;
            if (path.delay.count() > 0) {
                relay = std::make_unique<DelayRelay>(path.from, fixture.port, path.delay);
                port = relay->port();
            } else {
                real.bindAddress = path.from;
            }
            QuicLoopbackClient client(real);
            try {
                client.connect("127.0.0.1", port, 5s);
            } catch (const TransportError& error) {
                ADD_FAILURE() << error.what();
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
        const std::size_t floodDials = flood.started();
        flood.stop();
        EXPECT_EQ(served, dials);
        // The real client was never turned away, not even once to come back
        // with its Initial later, nor pushed out; and no flooding client
        // completed a handshake.
        const std::string realPeer = std::string("\"") + path.from + ":";
        for (auto* lines : {&fixture.errorLines, &fixture.outputLines}) {
            for (const auto& line : lines->lines()) {
                if (line.find("didadivu_quic_handshake_dropped") != std::string::npos) {
                    EXPECT_EQ(line.find(realPeer), std::string::npos) << line;
                }
            }
        }
        for (const auto& address : fixture.events.accepted())
            EXPECT_EQ(address.rfind(std::string(path.from) + ":", 0), 0u) << address;
        std::printf("%s: %zu real dials served while the flood dialled %zu times\n", path.name, served, floodDials);
    }
}
