/*
 * Pins the behaviour of the transport layer's value types and small helpers, then of the fake
 * transport built for other tests. Errors and states are compared by value, and later tests rely
 * on that to tell one refusal from another. The framing tests build their input with frameOf, feed
 * it to a StreamFramer in chosen pieces and gather the results through the callbacks of Collected.
 * The FakeTransport tests move it through idle, listening and stopped and check which calls throw
 * in each state.
 */
#include <gtest/gtest.h>

#include "DidadivuProtocol/ControlMessage.h"
#include "DidadivuTransport/QuicSendBuffer.h"
#include "DidadivuTransport/QuicStatus.h"
#include "DidadivuTransport/StreamFraming.h"
#include "DidadivuTransport/TransportConfiguration.h"
#include "DidadivuTransport/TransportError.h"
#include "DidadivuTransport/TransportState.h"
#include "DidadivuTransport/UdpSocket.h"
#include "DidadivuTransportTestSupport/FakeTransport.h"

#include <arpa/inet.h>

using namespace DidadivuTransport;

TEST(TransportTypes, ConfigurationAcceptsOnlyRealPorts) {
    // 0 and 65536 are the nearest values outside the accepted range 1 to 65535. The port is held
    // in 64 bits so that the check sees the real number; in 16 bits 65536 would wrap to 0 and
    // 70000 to 4464, which is a usable port.
    for (std::int64_t port : {0, -1, 65536, 70000}) {
        try {
            TransportConfiguration configuration(port, true);
            // Reached only when the constructor did not throw. FAIL leaves the test at once, so
            // the ports after this one are not tried.
            FAIL() << port;
        } catch (const TransportError& error) {
            // The error carries the refused number, so this also proves that the port was reported
            // unchanged.
            EXPECT_EQ(error, TransportError::invalidPort(port));
        }
    }
    EXPECT_EQ(TransportConfiguration(1, false).listenPort(), 1);
    EXPECT_EQ(TransportConfiguration(65535, true).listenPort(), 65535);
    EXPECT_EQ(TransportConfiguration(8484, true), TransportConfiguration(8484, true));
    EXPECT_NE(TransportConfiguration(8484, true), TransportConfiguration(8484, false));
}

TEST(TransportTypes, ErrorTexts) {
    EXPECT_STREQ(TransportError::invalidPort(70000).what(), "Invalid transport port: 70000");
    EXPECT_STREQ(TransportError::msquicUnavailable("x").what(), "msquic unavailable: x");
    EXPECT_STREQ(TransportError::notListening().what(), "Transport is not listening");
    EXPECT_STREQ(TransportError::datagramDisabled().what(), "QUIC datagrams are disabled");
    // Equality of errors needs both parts to match: here the kind is the same and the detail
    // differs, on the next line the detail is the same and the kind differs.
    EXPECT_NE(TransportError::msquicUnavailable("x"), TransportError::msquicUnavailable("y"));
    EXPECT_NE(TransportError::msquicUnavailable("x"), TransportError::congested("x"));
}

TEST(TransportTypes, StatesCompareByCaseAndPort) {
    EXPECT_EQ(TransportState::listening(8484), TransportState::listening(8484));
    EXPECT_NE(TransportState::listening(8484), TransportState::listening(8485));
    EXPECT_NE(TransportState::listening(8484), TransportState::idle());
    // Neither state has a port, so only the case can keep them apart.
    EXPECT_NE(TransportState::idle(), TransportState::stopped());
}

TEST(TransportTypes, StatusTextsNameTheOperation) {
    EXPECT_FALSE(quicStatusFailed(0));
    // The sign decides: zero and negative values count as success and only positive ones as
    // failure, which is why -1 passes ensureQuicStatus below while 22 throws.
    EXPECT_FALSE(quicStatusFailed(-2));
    EXPECT_TRUE(quicStatusFailed(1));
    // The status is printed in hexadecimal, 98 being 0x62, followed by the system's own text for
    // that error number.
    EXPECT_EQ(quicFailureDetail("bind(UDP socket 0.0.0.0:8484)", 98),
              "bind(UDP socket 0.0.0.0:8484) failed with QUIC_STATUS 0x62 (Address already in use)");
    // A status of zero gets no text in parentheses.
    EXPECT_EQ(quicFailureDetail("poll", 0), "poll failed with QUIC_STATUS 0x0");
    EXPECT_NO_THROW(ensureQuicStatus(-1, "x"));
    EXPECT_THROW(ensureQuicStatus(22, "x"), TransportError);
}

namespace {

// Gathers what a framer hands out: complete frames, and the lengths announced by refused headers.
// The callbacks capture this object's address, so it must stay in place for as long as a sink made
// from it is in use.
struct Collected {
    std::vector<Support::Bytes> frames;
    std::vector<std::uint32_t> refused;
    // Each call builds a new pair of callbacks, but they all append to the same two vectors, so a
    // fresh sink can be passed to every append.
    StreamFramer::Sink sink() {
        return {[this](Support::Bytes frame) { frames.push_back(std::move(frame)); },
                [this](std::uint32_t length) { refused.push_back(length); }};
    }
};

// Gives the wire form, a four-byte big-endian length followed by the body: a size of 10 gives 14
// bytes and a size of 0 gives the header alone.
Support::Bytes frameOf(std::size_t size, std::uint8_t fill) {
    Support::Bytes body(size, fill);
    return StreamFramer::frame(body.data(), body.size());
}

}  // namespace

TEST(StreamFraming, SplitsFramesAcrossAnyPieces) {
    Support::Bytes stream;
    for (std::size_t size : {5u, 0u, 300u, 1u}) {
        // The fill byte is the size cut to 8 bits, so 300 becomes 300 - 256 = 44, the value
        // expected for the third frame below.
        Support::Bytes frame = frameOf(size, static_cast<std::uint8_t>(size));
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    // The stream is 306 body bytes plus four headers, 322 bytes. Pieces of 1 and 3 cut through
    // headers, 4 matches a header exactly, 7 drifts across the boundaries, and 1000 delivers all
    // four frames in one call.
    for (std::size_t piece : {1u, 3u, 4u, 7u, 1000u}) {
        SCOPED_TRACE(piece);
        StreamFramer framer(1048576);
        Collected out;
        // The last piece may be short: with pieces of 4 the final append gets only 2 bytes.
        for (std::size_t offset = 0; offset < stream.size(); offset += piece)
            framer.append(stream.data() + offset, std::min(piece, stream.size() - offset), out.sink());
        // Must stop the test on a mismatch, because the lines below index the vector.
        ASSERT_EQ(out.frames.size(), 4u);
        // Delivered frames still include their header, so they equal the output of frameOf and not
        // the bare body.
        EXPECT_EQ(out.frames[0], frameOf(5, 5));
        EXPECT_EQ(out.frames[1], frameOf(0, 0));
        EXPECT_EQ(out.frames[2], frameOf(300, 44));
        EXPECT_EQ(out.frames[3], frameOf(1, 1));
        EXPECT_EQ(framer.bufferedBytes(), 0u);
    }
}

TEST(StreamFraming, KeepsFewerThanFourBytes) {
    StreamFramer framer(16);
    Collected out;
    // One byte short of a header. A fourth zero would complete an empty frame, so a framer that
    // read the length too early would show up here as a delivered frame.
    const std::uint8_t partial[3] = {0, 0, 0};
    framer.append(partial, 3, out.sink());
    EXPECT_TRUE(out.frames.empty());
    EXPECT_EQ(framer.bufferedBytes(), 3u);
}

TEST(StreamFraming, LimitIsInclusiveAndAnOversizedHeaderEmptiesTheBufferWithoutSkipping) {
    for (std::uint32_t limit : {1048576u, 262184u}) {
        SCOPED_TRACE(limit);
        StreamFramer framer(limit);
        Collected out;
        // The limit applies to the body alone; with its header this accepted frame is four bytes
        // longer than the limit.
        Support::Bytes atLimit = frameOf(limit, 1);
        framer.append(atLimit.data(), atLimit.size(), out.sink());
        ASSERT_EQ(out.frames.size(), 1u);

        // The smallest refused length and the largest a header can express. Adding the header size
        // to 0xFFFFFFFF in 32 bits would wrap to 3, which must not make it look acceptable.
        for (std::uint32_t length : {limit + 1, 0xFFFFFFFFu}) {
            SCOPED_TRACE(length);
            // Only the collected results are cleared. The framer itself is carried over, so the
            // second length also shows that it keeps working after a refusal.
            out.refused.clear();
            out.frames.clear();
            // A receive that ends a held frame, then holds a refused header and
            // more bytes: the complete frame is kept, the rest of the receive dropped.
            Support::Bytes held = frameOf(10, 4);
            // The first 6 of 14 bytes: the header and two bytes of the body, leaving 8 for the
            // next receive.
            framer.append(held.data(), 6, out.sink());
            Support::Bytes receive(4);
            Support::storeBigEndian32(receive.data(), length);
            // Puts those 8 bytes in front of the refused header. With the 6 trailing bytes the
            // receive is 18 bytes long.
            receive.insert(receive.begin(), held.begin() + 6, held.end());
            Support::Bytes trailing = frameOf(2, 5);
            receive.insert(receive.end(), trailing.begin(), trailing.end());
            // The result counts the dropped bytes: the refused header and everything behind it, 4
            // + 6 = 10 of the 18.
            EXPECT_EQ(framer.append(receive.data(), receive.size(), out.sink()), 4u + trailing.size());
            ASSERT_EQ(out.frames.size(), 1u);
            EXPECT_EQ(out.frames[0], held);
            EXPECT_EQ(out.refused, (std::vector<std::uint32_t>{length}));
            EXPECT_EQ(framer.bufferedBytes(), 0u);

            // A header alone, then the next frame: read as a fresh frame.
            Support::Bytes header(4);
            Support::storeBigEndian32(header.data(), length);
            framer.append(header.data(), 2, out.sink());
            // The count includes the two header bytes buffered by the previous call, not just
            // those passed now.
            EXPECT_EQ(framer.append(header.data() + 2, 2, out.sink()), 4u);
            Support::Bytes next = frameOf(3, 3);
            // Nothing is dropped: the framer does not wait for the refused body to pass, so these
            // bytes are read as a new header at once.
            EXPECT_EQ(framer.append(next.data(), next.size(), out.sink()), 0u);
            ASSERT_EQ(out.frames.size(), 2u);
            EXPECT_EQ(out.frames[1], next);
        }
    }
}

TEST(QuicSendBuffer, KeepsBytesUntilAcknowledgedAndEndsWithFin) {
    QuicSendBuffer buffer;
    buffer.append(Support::Bytes(10, 1));
    buffer.append(Support::Bytes(5, 2));
    buffer.finish();
    ngtcp2_vec vectors[4];
    // Each append stays a separate vector, so two come back although four would fit.
    ASSERT_EQ(buffer.unsentVectors(vectors, 4), 2u);
    EXPECT_EQ(vectors[0].len, 10u);
    // Twelve bytes use up the first block of 10 and 2 of the second, leaving one vector of 3 bytes
    // that starts inside the second block.
    buffer.markSent(12, false);
    ASSERT_EQ(buffer.unsentVectors(vectors, 4), 1u);
    EXPECT_EQ(vectors[0].len, 3u);
    EXPECT_EQ(vectors[0].base[0], 2);
    EXPECT_TRUE(buffer.hasUnsent());
    buffer.markSent(3, true);
    EXPECT_TRUE(buffer.finSent());
    EXPECT_FALSE(buffer.hasUnsent());

    // Sending releases nothing: all 15 bytes stay held, since they may have to be sent again.
    EXPECT_EQ(buffer.unacknowledgedBytes(), 15u);
    // Takes an offset and a length and returns how many bytes are newly acknowledged, so repeating
    // the same range gives 0. The range ends inside the first block, and the next one, 8 to 15,
    // crosses into the second.
    EXPECT_EQ(buffer.acknowledge(0, 8), 8u);
    EXPECT_EQ(buffer.acknowledge(0, 8), 0u);
    EXPECT_EQ(buffer.acknowledge(8, 7), 7u);
    EXPECT_EQ(buffer.unacknowledgedBytes(), 0u);
    buffer.append(Support::Bytes(3, 3));  // nothing after the end of the stream
    EXPECT_FALSE(buffer.hasUnsent());
}

namespace {

// The sequence number is what lets the tests tell messages apart and check the order in which they
// are received.
DidadivuProtocol::ControlMessage pingMessage(std::uint64_t sequence) {
    DidadivuProtocol::ControlMessage::Fields fields;
    fields.type = DidadivuProtocol::ControlMessageType::ping;
    fields.sequence = sequence;
    return DidadivuProtocol::ControlMessage(fields);
}

// The random identifier makes two results differ, so the tests count these datagrams and do not
// compare them.
DidadivuProtocol::VideoDatagram videoDatagram() {
    return DidadivuProtocol::VideoDatagram::make(Support::Uuid::random(), 1, 1, 0, 1, 5, {}, Support::Bytes{1, 2});
}

}  // namespace

TEST(FakeTransport, RecordsWhileListeningAndRefusesOtherwise) {
    FakeTransport transport(TransportConfiguration(9000, true));
    EXPECT_EQ(transport.state(), TransportState::idle());
    EXPECT_EQ(transport.listenPort(), 9000);
    EXPECT_THROW(transport.sendControl(pingMessage(1)), TransportError);
    EXPECT_THROW(transport.receiveControl(), TransportError);

    // Inbound messages may be queued before listening starts; they are kept and come out in order
    // once it has.
    transport.enqueueInboundControl(pingMessage(1));
    transport.enqueueInboundControl(pingMessage(2));
    transport.startListening();
    EXPECT_EQ(transport.state(), TransportState::listening(9000));
    transport.sendControl(pingMessage(3));
    transport.sendVideoDatagram(videoDatagram());
    transport.sendAudioDatagram(DidadivuProtocol::AudioDatagram(1, 2, Support::Bytes{3}));
    EXPECT_EQ(transport.sentControlMessages().size(), 1u);
    EXPECT_EQ(transport.sentVideoDatagrams().size(), 1u);
    EXPECT_EQ(transport.sentAudioDatagrams().size(), 1u);
    EXPECT_EQ(transport.receiveControl()->sequence(), 1u);
    EXPECT_EQ(transport.receiveControl()->sequence(), 2u);
    // An empty queue gives an empty result while listening, whereas the same call before the start
    // threw.
    EXPECT_FALSE(transport.receiveControl());
    EXPECT_FALSE(transport.receiveVideoDatagram());

    transport.stop();
    EXPECT_EQ(transport.state(), TransportState::stopped());
    EXPECT_THROW(transport.sendControl(pingMessage(4)), TransportError);
    // Stopping is not final: the transport can listen again on the same port.
    transport.startListening();
    EXPECT_EQ(transport.state(), TransportState::listening(9000));
}

TEST(FakeTransport, DatagramsOffRefusesOnlyDatagrams) {
    FakeTransport transport(TransportConfiguration(9000, false));
    EXPECT_FALSE(transport.supportsDatagram());
    // Refused even before listening starts, so this depends on the configuration and not on the
    // state.
    EXPECT_THROW(transport.enqueueInboundVideoDatagram(videoDatagram()), TransportError);
    transport.startListening();
    EXPECT_NO_THROW(transport.sendControl(pingMessage(1)));
    // Each lambda has a type of its own; wrapping them in std::function gives the braced list the
    // single element type it needs.
    for (auto send :
         {std::function<void()>([&] { transport.sendVideoDatagram(videoDatagram()); }), std::function<void()>([&] {
              transport.sendAudioDatagram(DidadivuProtocol::AudioDatagram(1, 2, Support::Bytes{3}));
          }),
          std::function<void()>([&] { transport.receiveVideoDatagram(); })}) {
        try {
            send();
            FAIL();
        } catch (const TransportError& error) {
            EXPECT_EQ(error, TransportError::datagramDisabled());
        }
    }
}

TEST(FakeTransport, TellsItsReceiverOfQueuedMessagesAndStateChanges) {
    FakeTransport transport(TransportConfiguration(9000, true));
    std::vector<std::string> told;
    std::string doing;
    // The callback gets no arguments, so it records the step being run. Each step must set its
    // name before acting, and a notification that came late would be filed under the wrong name.
    transport.setOnInbound([&] { told.push_back(doing); });
    for (const auto& [step, act] : std::vector<std::pair<std::string, std::function<void()>>>{
             {"start", [&] { transport.startListening(); }},
             {"control", [&] { transport.enqueueInboundControl(pingMessage(1)); }},
             {"datagram", [&] { transport.enqueueInboundVideoDatagram(videoDatagram()); }},
             {"stop", [&] { transport.stop(); }},
         }) {
        doing = step;
        act();
    }
    // The exact list also proves that each step notifies once and not several times.
    EXPECT_EQ(told, (std::vector<std::string>{"start", "control", "datagram", "stop"}));
    // Sends and receives tell nobody.
    transport.startListening();
    // Discards the notification caused by the restart just above.
    told.clear();
    transport.sendControl(pingMessage(2));
    transport.receiveControl();
    EXPECT_TRUE(told.empty());
}

TEST(TransportTypes, SocketAddressTexts) {
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_port = htons(5678);
    inet_pton(AF_INET, "192.168.1.20", &v4.sin_addr);
    EXPECT_EQ(formatSocketAddress(reinterpret_cast<sockaddr*>(&v4)), "192.168.1.20:5678");
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(8484);
    inet_pton(AF_INET6, "fe80::1", &v6.sin6_addr);
    // IPv6 text contains colons itself, so the brackets are needed to set the port apart.
    EXPECT_EQ(formatSocketAddress(reinterpret_cast<sockaddr*>(&v6)), "[fe80::1]:8484");
    sockaddr other{};
    other.sa_family = AF_UNIX;
    // An address family other than IPv4 and IPv6 gives no text, and neither does a null pointer.
    EXPECT_FALSE(formatSocketAddress(&other));
    EXPECT_FALSE(formatSocketAddress(nullptr));
}
