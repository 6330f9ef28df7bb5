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
            [&] { return flood.started() >= 4 * options.addresses.size() && fixture.server->connectionCount() >= limit; },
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
        std::printf("%s: %zu real dials served while the flood dialled %zu times; connections at most %zu\n",
                    path.name, served, floodDialsWhileDialling, most);
    }
}
