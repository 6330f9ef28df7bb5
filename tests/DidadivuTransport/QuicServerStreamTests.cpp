/*
 * Tests a QUIC server end to end against a loopback client, covering control messages, video,
 * audio datagrams, file transfers, input injection and replacement of one connection by another. A
 * test typically builds a ServerFixture, connects a client, waits until the server has a current
 * connection, then drives one side and checks what the other side sees. Server state changes on
 * its own time, so positive checks poll through eventually or a bounded receive, while checks that
 * nothing happens wait a fixed time. A connection becomes current slightly before its streams
 * open, which is why several tests retry their first send.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "DidadivuProtocol/AudioDatagram.h"
#include "DidadivuProtocol/ControlCodec.h"
#include "DidadivuProtocol/FileChunk.h"
#include "DidadivuTransport/TransportError.h"
#include "FakeInputInjector.h"
#include "QuicTestSupport.h"
#include "Support/WakeSignal.h"

using namespace DidadivuTransport;
using namespace QuicTestSupport;
using DidadivuProtocol::ControlMessage;
using DidadivuProtocol::ControlMessageType;
using DidadivuProtocol::InputEventType;

namespace {

// The session ID is fresh on each call, so tests recognise a ping by its sequence number alone.
ControlMessage ping(std::uint64_t sequence) {
    ControlMessage::Fields fields;
    fields.type = ControlMessageType::ping;
    fields.sessionID = Support::Uuid::random();
    fields.sequence = sequence;
    return ControlMessage(fields);
}

// The caller supplies the send time, which lets a test make an event look 2 ms or a whole minute
// old to the server's latency measurement. Key code and modifiers are arbitrary constants that no
// check reads.
ControlMessage keyUp(const Support::Uuid& session, std::uint64_t timestampUs) {
    ControlMessage::Fields fields;
    fields.type = ControlMessageType::inputEvent;
    fields.sessionID = session;
    fields.timestampUs = timestampUs;
    fields.eventType = InputEventType::keyUp;
    fields.keyCode = 29;
    fields.modifierFlags = 0;
    return ControlMessage(fields);
}

// Polls until one message comes out and returns it, or returns empty once the timeout has passed.
// Later messages stay queued for the next call, so consecutive calls also show the order of
// arrival.
std::optional<ControlMessage> receiveEventually(QuicServer& server, std::chrono::milliseconds timeout = 5s) {
    std::optional<ControlMessage> message;
    // The assignment sits inside the predicate so that the poll that succeeds also keeps the
    // message; asking again afterwards would take the next one.
    eventually([&] { return (message = server.receiveControl()).has_value(); }, timeout);
    return message;
}

// Waits until the server has a current connection.
void waitUntilServing(ServerFixture& fixture) {
    // ASSERT macros need a function that returns void, and a failure here leaves only this helper,
    // not the test that called it.
    ASSERT_TRUE(eventually([&] { return fixture.server->currentConnection().has_value(); }));
}

// Sends a control message if the served connection's control stream is
// there yet.
bool trySendControl(ServerFixture& fixture, const ControlMessage& message) {
    try {
        fixture.server->sendControl(message);
        return true;
    } catch (const TransportError& error) {
        // This kind is what a missing control stream raises, so it means "try again". Other kinds
        // go on to the caller instead of being polled away.
        if (error.kind() != TransportError::Kind::msquicUnavailable) throw;
        return false;
    }
}

// Joins encoded frames so that a single send carries them all, which is how tests make frames
// arrive back to back.
Support::Bytes concat(std::initializer_list<Support::Bytes> parts) {
    Support::Bytes out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Copies the half-open range from..to, so slices that share a boundary neither overlap nor leave a
// gap. It needs from <= to <= bytes.size(), since nothing is checked here.
Support::Bytes slice(const Support::Bytes& bytes, std::size_t from, std::size_t to) {
    return Support::Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                          bytes.begin() + static_cast<std::ptrdiff_t>(to));
}

}  // namespace

TEST(QuicServerStreams, ControlFramesTravelBothWaysSplitOrCoalesced) {
    ServerFixture fixture;
    auto client = fixture.connect();
    waitUntilServing(fixture);
    const std::int64_t stream = client->controlStreamID();

    // One frame in three pieces, sent apart so they travel in separate packets.
    Support::Bytes first = DidadivuProtocol::ControlCodec::encode(ping(1));
    // The first cut falls inside the four-byte length header, so the server must keep half a
    // length until more arrives.
    client->send(stream, slice(first, 0, 2));
    std::this_thread::sleep_for(20ms);
    // These eight bytes finish the length header with two and bring the first six of the body.
    client->send(stream, slice(first, 2, 10));
    std::this_thread::sleep_for(20ms);
    // Ten bytes are still short of a whole frame: the result must be empty, not an error and not a
    // partial message.
    EXPECT_FALSE(fixture.server->receiveControl());
    client->send(stream, slice(first, 10, first.size()));
    auto received = receiveEventually(*fixture.server);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->sequence(), 1u);

    // Two frames in one send come out as two messages, in order.
    client->send(stream, concat({DidadivuProtocol::ControlCodec::encode(ping(2)),
                                 DidadivuProtocol::ControlCodec::encode(ping(3))}));
    auto second = receiveEventually(*fixture.server);
    auto third = receiveEventually(*fixture.server);
    ASSERT_TRUE(second && third);
    EXPECT_EQ(second->sequence(), 2u);
    EXPECT_EQ(third->sequence(), 3u);

    // The other direction: ten sends in a row must come out in the same order. Numbers 10 to 19
    // cannot be confused with the pings 1 to 3 used above.
    for (std::uint64_t i = 10; i < 20; ++i) fixture.server->sendControl(ping(i));
    for (std::uint64_t i = 10; i < 20; ++i) {
        auto message = client->receiveControl(5s);
        ASSERT_TRUE(message);
        EXPECT_EQ(message->sequence(), i);
    }
}

TEST(QuicServerStreams, BadFramesAreConsumedAndReportedWithoutLosingTheNextFrame) {
    ServerFixture fixture;
    auto client = fixture.connect();
    waitUntilServing(fixture);
    const std::int64_t stream = client->controlStreamID();

    // A header announcing more than the limit, with no body: it is reported,
    // and the next frame on the same stream is read, not swallowed as the
    // refused frame's body.
    std::uint64_t sequence = 7;
    // The first length is one byte over the limit of 1048576, and the second is the largest a
    // 32-bit header can hold, where adding the header size in 32 bits would wrap round.
    for (std::uint32_t length : {1048577u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(length);
        Support::Bytes header(4);
        Support::storeBigEndian32(header.data(), length);
        client->send(stream, std::move(header));
        std::optional<TransportError> refused;
        // receiveControl returns empty until the header has arrived and throws once it has, so the
        // loop ends on the error and keeps it for the comparison below.
        ASSERT_TRUE(eventually([&] {
            try {
                fixture.server->receiveControl();
            } catch (const TransportError& error) {
                refused = error;
            }
            return refused.has_value();
        }));
        EXPECT_EQ(*refused, TransportError::msquicUnavailable("control message exceeds 1048576 bytes"));
        client->send(stream, DidadivuProtocol::ControlCodec::encode(ping(sequence)));
        // No handler surrounds this call, because the refusal has to be reported once only; the
        // stream must then carry on with the valid ping.
        auto next = receiveEventually(*fixture.server);
        ASSERT_TRUE(next);
        EXPECT_EQ(next->sequence(), sequence);
        ++sequence;
    }

    // A well-framed frame that does not decode is consumed and reported too.
    const std::string garbage = "{not json";
    // The text has nine characters, so the header says 9 and the frame takes 13 bytes. The framing
    // is correct and only decoding can fail.
    Support::Bytes bad(4 + garbage.size());
    Support::storeBigEndian32(bad.data(), static_cast<std::uint32_t>(garbage.size()));
    std::copy(garbage.begin(), garbage.end(), bad.begin() + 4);
    // Both frames travel in one send, so consuming one byte too many or too few of the bad one
    // would spoil ping 8 behind it. The ping 8 from the loop above has already been taken.
    client->send(stream, concat({bad, DidadivuProtocol::ControlCodec::encode(ping(8))}));
    bool threw = false;
    ASSERT_TRUE(eventually([&] {
        try {
            // The "&& false" means that a returned message never ends the wait, only an exception
            // does. If the bad frame were skipped silently, this call would take ping 8 and the
            // wait would time out.
            return fixture.server->receiveControl().has_value() && false;
        } catch (const std::exception&) {
            threw = true;
            return true;
        }
    }));
    EXPECT_TRUE(threw);
    auto after = receiveEventually(*fixture.server);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->sequence(), 8u);
}

// A refused incoming frame leaves an error pending on the server. sendControl reports it without
// clearing it, receiveControl reports it and clears it, and only after that do sends work again.
TEST(QuicServerStreams, PendingReceiveErrorBlocksSendsUntilReceived) {
    ServerFixture fixture;
    auto client = fixture.connect();
    waitUntilServing(fixture);
    Support::Bytes oversized(4);
    Support::storeBigEndian32(oversized.data(), 1048577);
    client->send(client->controlStreamID(), std::move(oversized));

    const TransportError expected = TransportError::msquicUnavailable("control message exceeds 1048576 bytes");
    ASSERT_TRUE(eventually([&] {
        try {
            fixture.server->sendControl(ping(1));
            // A send that succeeds means the oversized header has not been processed yet, so
            // several copies of ping 1 may go out before the error shows.
            return false;
        } catch (const TransportError& error) {
            // Another error, such as the control stream not being there yet, compares unequal and
            // keeps the loop going.
            return error == expected;
        }
    }));
    // The loop above already saw the error from a send. Seeing it again here proves that reporting
    // it to a sender does not use it up.
    EXPECT_THROW(fixture.server->sendControl(ping(2)), TransportError);
    EXPECT_THROW(fixture.server->receiveControl(), TransportError);
    EXPECT_NO_THROW(fixture.server->sendControl(ping(3)));
    // Pings sent before the error arrived may precede it; ping 2 never went.
    std::vector<std::uint64_t> sequences;
    // Reads up to ping 3, or until two seconds pass in silence, so that a ping 2 that slipped
    // through would be collected as well.
    while (auto message = client->receiveControl(2s)) {
        sequences.push_back(*message->sequence());
        if (sequences.back() == 3) break;
    }
    ASSERT_FALSE(sequences.empty());
    EXPECT_EQ(sequences.back(), 3u);
    EXPECT_EQ(std::count(sequences.begin(), sequences.end(), 2u), 0);
}

TEST(QuicServerStreams, VideoFramesArriveInOrderAndByteExact) {
    ServerFixture fixture;
    auto client = fixture.connect();
    waitUntilServing(fixture);
    ASSERT_TRUE(eventually([&] {
        try {
            // An empty frame serves as a probe for the video stream being open. The loop stops at
            // the first accepted one, so exactly one probe ends up on the stream.
            fixture.server->sendVideoFrame({Support::Uuid(), 0, 0, {}, {}});
            return true;
        } catch (const TransportError&) {
            return false;
        }
    }));
    // The accepted probe is part of the byte stream too, so the expected bytes must start with the
    // same frame.
    Support::Bytes expected = DidadivuProtocol::VideoStreamFrame{Support::Uuid(), 0, 0, {}, {}}.encode();
    const Support::Uuid session = Support::Uuid::random();
    for (std::uint64_t i = 1; i <= 60; ++i) {
        // Sizes jump about between 1 and 200000 bytes: frame 1 carries 7920, frame 25 carries
        // 197976 and frame 26 drops to 5895, because 205894 % 200000 + 1 = 5895.
        Support::Bytes payload((i * 7919) % 200000 + 1);
        // The pattern starts 31 higher for each frame and wraps at 256, so frame 9 starts at 279 -
        // 256 = 23. Shifted or swapped data therefore shows up in the comparison.
        for (std::size_t j = 0; j < payload.size(); ++j) payload[j] = static_cast<std::uint8_t>(i * 31 + j);
        DidadivuProtocol::VideoStreamFrame frame{session, i, i * 1000, {}, payload};
        Support::Bytes encoded = frame.encode();
        expected.insert(expected.end(), encoded.begin(), encoded.end());
        fixture.server->sendVideoFrame(frame);
    }
    // QUIC gives the server's first one-way stream the ID 3, and this is where the video arrives.
    // Frames are compared as one run of bytes, so their order is checked as well.
    Support::Bytes received = client->waitForBytes(3, expected.size(), 10s);
    ASSERT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected);
}

TEST(QuicServerStreams, AudioDatagramsArriveAndAnOversizedOneIsRefusedWithoutHarm) {
    ServerFixture fixture;
    auto client = fixture.connect();
    waitUntilServing(fixture);
    for (std::uint64_t i = 0; i < 5; ++i)
        fixture.server->sendAudioDatagram(DidadivuProtocol::AudioDatagram(i, 1000 + i, Support::Bytes(300, 9)));
    // QUIC itself neither resends nor orders datagrams, so the strict order expected here rests on
    // loopback delivery, not on the protocol.
    for (std::uint64_t i = 0; i < 5; ++i) {
        auto bytes = client->receiveDatagram(5s);
        ASSERT_TRUE(bytes) << "datagram " << i;
        auto datagram = DidadivuProtocol::AudioDatagram::decode(*bytes);
        EXPECT_EQ(datagram.header.packetID(), i);
        EXPECT_EQ(datagram.payload, Support::Bytes(300, 9));
    }
    EXPECT_EQ(fixture.server->sentAudioPacketCount(), 5u);

    try {
        // A payload of 2000 bytes is more than the client accepts in one datagram. The refusal
        // must come from the call itself, before anything is queued.
        fixture.server->sendAudioDatagram(DidadivuProtocol::AudioDatagram(9, 0, Support::Bytes(2000, 1)));
        FAIL() << "an oversized datagram was queued";
    } catch (const TransportError& error) {
        EXPECT_EQ(error.kind(), TransportError::Kind::msquicUnavailable);
        EXPECT_NE(error.detail().find("exceeds the client's limit"), std::string::npos) << error.detail();
    }
    // Packet 10 must be the very next datagram the client gets, which shows that packet 9 never
    // left and that the refusal did not damage the connection.
    fixture.server->sendAudioDatagram(DidadivuProtocol::AudioDatagram(10, 0, Support::Bytes(100, 2)));
    auto after = client->receiveDatagram(5s);
    ASSERT_TRUE(after);
    EXPECT_EQ(DidadivuProtocol::AudioDatagram::decode(*after).header.packetID(), 10u);
    EXPECT_TRUE(client->isConnected());
}

TEST(QuicServerStreams, ClientThatStopsReadingMakesVideoCongestedWithBoundedMemory) {
    // The client's flow control holds the server back by the stream's window
    // or by the connection's.
    struct Case {
        std::uint64_t streamWindow, connectionWindow;
    };
    // In the first case the 256 KiB stream window runs out first, under a 64 MiB connection
    // window. In the second the connection window is the tight one, under a 16 MiB stream window.
    // The server must behave the same in both.
    for (Case windows : {Case{256 * 1024, 64u << 20}, Case{16u << 20, 256 * 1024}}) {
        SCOPED_TRACE(windows.streamWindow);
        QuicServerTuning tuning;
        tuning.limits.videoUnacknowledgedBytes = 1u << 20;
        ServerFixture fixture(tuning);
        QuicLoopbackClient::Options options;
        options.streamWindow = windows.streamWindow;
        options.connectionWindow = windows.connectionWindow;
        auto client = fixture.connect(options);
        waitUntilServing(fixture);
        client->setReading(false);

        // The payload leaves 40 bytes for headers, so each accepted frame is counted as 64 KiB
        // below.
        const DidadivuProtocol::VideoStreamFrame frame{
            Support::Uuid::random(), 1, 1, {}, Support::Bytes(64 * 1024 - 40)};
        // Adds up over both fills, because the final checks compare everything the server ever
        // took with its bound and with what the client receives.
        std::uint64_t accepted = 0;
        auto fillUntilCongested = [&] {
            std::optional<TransportError> congestion;
            return eventually([&] {
                try {
                    fixture.server->sendVideoFrame(frame);
                    accepted += 64 * 1024;
                    return false;
                } catch (const TransportError& error) {
                    // Only congestion ends the fill. Other errors, for instance while the video
                    // stream is still opening, lead to another try.
                    if (error.kind() == TransportError::Kind::congested) congestion = error;
                    return congestion.has_value();
                }
            });
        };
        ASSERT_TRUE(fillUntilCongested());
        // Acknowledgements of what the client's window let through may still
        // be on their way and free some room: fill that too. Once the window
        // is used up nothing more is acknowledged, and the server holds no
        // more than its bound beyond that window.
        ASSERT_TRUE(client->waitForByteCount(
            3, std::min<std::uint64_t>(windows.streamWindow, windows.connectionWindow) - 64 * 1024, 5s));
        ASSERT_TRUE(fillUntilCongested());
        // The sum is 1 MiB of unacknowledged data, 256 KiB that the client's window let through
        // and one 64 KiB frame of slack: 1376256 bytes, or 21 frames.
        EXPECT_LE(accepted, (1u << 20) + 256 * 1024 + 64 * 1024);
        EXPECT_THROW(fixture.server->sendVideoFrame(frame), TransportError);

        // Once the client reads again, everything queued arrives and sends go through.
        client->setReading(true);
        EXPECT_TRUE(client->waitForByteCount(3, accepted, 5s));
        // Room comes back only as acknowledgements arrive, so the first tries may still be
        // refused.
        EXPECT_TRUE(eventually([&] {
            try {
                fixture.server->sendVideoFrame(frame);
                return true;
            } catch (const TransportError&) {
                return false;
            }
        }));
    }
}

// Unlike sendVideoFrame, which refuses a frame when its bound is reached, sendFileChunk blocks its
// caller until there is room. The test observes this from outside by counting the calls that have
// returned.
TEST(QuicServerStreams, DownloadWaitsForRoomInsteadOfBuffering) {
    QuicServerTuning tuning;
    tuning.limits.fileUnacknowledgedBytes = 512 * 1024;
    ServerFixture fixture(tuning);
    QuicLoopbackClient::Options options;
    options.streamWindow = 256 * 1024;
    auto client = fixture.connect(options);
    waitUntilServing(fixture);
    client->setReading(false);

    fixture.server->openFileStream();
    // The tag is accepted before the stream is ready and must still come out as its first byte,
    // which the end of the test checks.
    EXPECT_NO_THROW(fixture.server->sendChannelTag(DidadivuProtocol::fileChannelTag));
    ASSERT_TRUE(eventually([&] { return fixture.server->isFileStreamReady(); }));

    const std::size_t chunks = 24;  // 6 MiB
    std::atomic<std::size_t> sent{0};
    // The sends block while the client is not reading, so they need a thread of their own; on the
    // test's thread, reading could never be switched back on.
    std::thread sender([&] {
        DidadivuProtocol::FileChunk chunk{Support::Uuid::random(), 0, chunks * 262144, {}, Support::Bytes(262144, 4)};
        for (std::size_t i = 0; i < chunks; ++i) {
            chunk.offset = i * 262144;
            fixture.server->sendFileChunk(chunk);
            ++sent;
        }
    });
    std::this_thread::sleep_for(500ms);
    // The sender is held back near the bound: one chunk past it at most.
    EXPECT_LE(sent.load(), 3u);
    // Must come before the join: the sender finishes only once the client makes room.
    client->setReading(true);
    sender.join();
    // The leading 1 is the channel tag, sent once per stream and not once per chunk.
    const std::uint64_t total = 1 + chunks * (262144 + DidadivuProtocol::FileChunk::headerSize);
    // Server-opened two-way streams are numbered 1, 5, 9 and so on. The control stream takes 1, so
    // the first file stream is 5.
    ASSERT_TRUE(client->waitForByteCount(5, total, 20s));
    Support::Bytes head = client->waitForBytes(5, 1, 1s);
    ASSERT_FALSE(head.empty());
    EXPECT_EQ(head.front(), DidadivuProtocol::fileChannelTag);
}

TEST(QuicServerStreams, FileStreamStartWaitsForStreamCreditAndChunksWaitForReadiness) {
    ServerFixture fixture;
    QuicLoopbackClient::Options options;
    options.serverBidiStreams = 2;  // the control stream and one file stream
    auto client = fixture.connect(options);
    waitUntilServing(fixture);

    fixture.server->openFileStream();
    ASSERT_TRUE(eventually([&] { return fixture.server->isFileStreamReady(); }));
    fixture.server->sendChannelTag(DidadivuProtocol::fileChannelTag);

    // The next file stream ends the first one and waits for the client's credit.
    fixture.server->openFileStream();
    // The stream is still waiting for credit, yet the tag is accepted and held for it. A chunk in
    // the same state is refused, as the next step shows.
    EXPECT_NO_THROW(fixture.server->sendChannelTag(DidadivuProtocol::fileChannelTag));
    DidadivuProtocol::FileChunk chunk{Support::Uuid::random(), 0, 5, {}, Support::Bytes{1, 2, 3, 4, 5}};
    // Credit can arrive between this check and the send, so a send that succeeds is fine too; only
    // the error is fixed, if there is one.
    if (!fixture.server->isFileStreamReady()) {
        try {
            fixture.server->sendFileChunk(chunk);
        } catch (const TransportError& error) {
            EXPECT_EQ(error, TransportError::msquicUnavailable("file stream is not ready yet"));
        }
    }
    ASSERT_TRUE(eventually([&] { return fixture.server->isFileStreamReady(); }));
    fixture.server->sendFileChunk(chunk);
    Support::Bytes expected{DidadivuProtocol::fileChannelTag};
    Support::Bytes encoded = chunk.encode();
    expected.insert(expected.end(), encoded.begin(), encoded.end());
    // Stream 9 is the second file stream, after control on 1 and the first file stream on 5. Its
    // bytes must start with the tag that was handed over early.
    EXPECT_EQ(client->waitForBytes(9, expected.size(), 5s), expected);
    // Opening the second file stream has to end the first one cleanly; the client returns stream
    // credit only when a stream is done.
    EXPECT_TRUE(client->streamFinished(5));
}

TEST(QuicServerStreams, UploadStreamsCarryFileChunks) {
    ServerFixture fixture;
    auto client = fixture.connect();
    waitUntilServing(fixture);
    auto stream = client->openBidiStream();
    ASSERT_TRUE(stream);
    DidadivuProtocol::FileChunk first{Support::Uuid::random(), 0, 10, {}, Support::Bytes{1, 2, 3, 4, 5}};
    DidadivuProtocol::FileChunk second{first.transferID, 5, 10, {}, Support::Bytes{6, 7, 8, 9, 10}};
    // The tag leads the stream once, and both chunks follow it without another tag.
    Support::Bytes bytes = concat({Support::Bytes{DidadivuProtocol::fileChannelTag}, first.encode(), second.encode()});
    // Seven bytes are the tag and the first six of the first chunk, so the server has to recognise
    // the channel and then wait in the middle of a frame.
    client->send(*stream, slice(bytes, 0, 7));
    std::this_thread::sleep_for(20ms);
    client->send(*stream, slice(bytes, 7, bytes.size()), true);

    std::optional<DidadivuProtocol::FileChunk> a, b;
    ASSERT_TRUE(eventually([&] { return (a = fixture.server->receiveFileChunk()).has_value(); }));
    ASSERT_TRUE(eventually([&] { return (b = fixture.server->receiveFileChunk()).has_value(); }));
    EXPECT_EQ(*a, first);
    EXPECT_EQ(*b, second);
    // File data must not surface as control messages.
    EXPECT_FALSE(fixture.server->receiveControl());
}

TEST(QuicServerStreams, UploadBeyondTheReceiveWindowArrivesAsTheHostTakesChunks) {
    ServerFixture fixture;
    auto client = fixture.connect();
    waitUntilServing(fixture);
    auto stream = client->openBidiStream();
    ASSERT_TRUE(stream);
    const std::size_t chunks = 80;  // 20 MiB, five times the 4 MiB stream window
    const std::uint64_t window = 4u << 20;
    // The window is 4194304 bytes, exactly 16 chunk bodies. With headers added, 16 whole frames no
    // longer fit, so the client stalls partway through a frame.
    const std::uint64_t frameBytes =
        DidadivuProtocol::streamFrameHeaderSize + DidadivuProtocol::FileChunk::headerSize + 262144;
    DidadivuProtocol::FileChunk chunk{Support::Uuid::random(), 0, chunks * 262144, {}, Support::Bytes(262144, 6)};
    client->send(*stream, Support::Bytes{DidadivuProtocol::fileChannelTag});
    for (std::size_t i = 0; i < chunks; ++i) {
        chunk.offset = i * 262144;
        client->send(*stream, chunk.encode());
    }
    // While the host takes nothing, the client runs into the window and
    // stops there (the frame headers the host credits as they arrive are
    // too few bytes to be announced).
    ASSERT_TRUE(eventually([&] { return client->sentByteCount(*stream) >= window; }));
    // One frame of slack covers the small credits for headers; without flow control the count
    // would run on towards 20 MiB.
    EXPECT_LT(client->sentByteCount(*stream), window + frameBytes);
    // Each chunk the host takes gives its bytes back, never more: the client
    // stays within a window of what the host took, and the rest follows in
    // order.
    std::size_t taken = 0;
    ASSERT_TRUE(eventually(
        [&] {
            while (auto next = fixture.server->receiveFileChunk()) {
                EXPECT_EQ(next->offset, taken * 262144);
                ++taken;
                // After the first chunk is taken the client may have sent less than two frames
                // plus 4 MiB. If the server gave back more than the host took, the count would
                // outrun this limit.
                EXPECT_LT(client->sentByteCount(*stream), taken * frameBytes + window + frameBytes);
            }
            return taken == chunks;
        },
        20s));
}

TEST(QuicServerStreams, DisconnectClientSendsDisconnectThenCloses) {
    ServerFixture fixture;
    auto client = fixture.connect();
    waitUntilServing(fixture);
    // The connection is current a step before the server opens its streams
    // on it: a ping that goes through shows the control stream is there.
    ASSERT_TRUE(eventually([&] { return trySendControl(fixture, ping(1)); }));
    // Takes the probe ping off the queue, so that the next message can only be the disconnect.
    auto first = client->receiveControl(5s);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->type(), ControlMessageType::ping);
    fixture.server->disconnectClient("host_stopped_sharing");
    auto message = client->receiveControl(5s);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->type(), ControlMessageType::disconnect);
    EXPECT_EQ(message->reason(), "host_stopped_sharing");
    ASSERT_TRUE(client->waitForClose(5s));
    ASSERT_TRUE(client->closeInfo());
    EXPECT_TRUE(client->closeInfo()->byPeer);
    std::this_thread::sleep_for(50ms);
    // A disconnect the host asked for itself is not reported back as a shutdown event. The pause
    // before it gives a late event time to appear.
    EXPECT_TRUE(fixture.events.shutdowns().empty());
    EXPECT_FALSE(fixture.server->currentConnection());
}

TEST(QuicServerStreams, DisconnectMeantForAReplacedConnectionLeavesTheNewerOneAlone) {
    ServerFixture fixture;
    auto a = fixture.connect();
    waitUntilServing(fixture);
    const std::uint64_t generationA = fixture.server->currentConnection()->generation;
    // Once the host has named the connection it serves, sends do not move to a newer one until it
    // names that one too. This opens the gap in which B is current but not served.
    fixture.server->serveConnection(generationA);
    auto b = fixture.connect();
    ASSERT_TRUE(eventually([&] {
        const auto current = fixture.server->currentConnection();
        return current && current->generation != generationA;
    }));
    const std::uint64_t generationB = fixture.server->currentConnection()->generation;

    // B is established but not served yet when the disconnect for A comes:
    // B is told nothing (the next thing on its control stream is the ping).
    fixture.server->disconnectClient("host_local_input", generationA);
    fixture.server->serveConnection(generationB);
    // B becomes current a step before the server opens its streams on it;
    // the ping goes out once B's control stream is there.
    ASSERT_TRUE(eventually([&] { return trySendControl(fixture, ping(1)); }));
    const auto first = b->receiveControl(5s);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->type(), ControlMessageType::ping);

    // With B's own generation the same call does take effect, so the silence before was due to the
    // mismatch.
    fixture.server->disconnectClient("host_requested", generationB);
    const auto told = b->receiveControl(5s);
    ASSERT_TRUE(told);
    EXPECT_EQ(told->type(), ControlMessageType::disconnect);
    EXPECT_EQ(told->reason(), "host_requested");
    EXPECT_TRUE(b->waitForClose(5s));
}

TEST(QuicServerStreams, DelayedDisconnectNeverClosesANewerConnection) {
    QuicServerTuning tuning;
    // The close follows the disconnect message after this delay, long enough for a second client
    // to connect in between.
    tuning.disconnectCloseDelay = 400ms;
    ServerFixture fixture(tuning);
    auto first = fixture.connect();
    ASSERT_TRUE(fixture.events.waitForAccepted(1));
    fixture.server->disconnectClient("replaced");
    auto second = fixture.connect();
    ASSERT_TRUE(fixture.events.waitForAccepted(2));
    // Twice the close delay, so the close scheduled for the first connection has come due before
    // the second one is checked.
    std::this_thread::sleep_for(800ms);
    EXPECT_TRUE(second->isConnected());
    EXPECT_TRUE(fixture.server->currentConnection());
    fixture.server->sendControl(ping(5));
    auto message = second->receiveControl(5s);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->sequence(), 5u);
}

TEST(QuicServerStreams, ClientDisconnectMessageForgetsTheConnection) {
    auto injector = std::make_shared<FakeInputInjector>();
    ServerFixture fixture({}, injector);
    auto client = fixture.connect();
    waitUntilServing(fixture);
    ControlMessage::Fields fields;
    fields.type = ControlMessageType::disconnect;
    fields.reason = "user";
    client->sendControl(ControlMessage(fields));
    auto message = receiveEventually(*fixture.server);
    ASSERT_TRUE(message);
    // The message is still handed to the host, even though the server has already acted on it.
    EXPECT_EQ(message->type(), ControlMessageType::disconnect);
    EXPECT_FALSE(fixture.server->currentConnection());
    // Forgetting the connection resets the input injector, and does so once.
    EXPECT_EQ(injector->resets.load(), 1);
    try {
        fixture.server->sendControl(ping(1));
        FAIL() << "sent to a forgotten connection";
    } catch (const TransportError& error) {
        EXPECT_EQ(error, TransportError::msquicUnavailable("control stream is not established yet"));
    }
    // Its later end is not reported.
    client->close();
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(fixture.events.shutdowns().empty());
}

TEST(QuicServerStreams, InputIsInjectedOnlyWhenAllowedAndReportsFocusAndLatency) {
    auto injector = std::make_shared<FakeInputInjector>();
    injector->textFocused = true;
    ServerFixture fixture({}, injector);
    // Read by the server's callback and switched by the test between two otherwise equal key
    // events.
    std::atomic<bool> allowed{false};
    std::mutex samplesMutex;
    std::vector<DidadivuInput::InputLatencySample> samples;
    fixture.server->setShouldInjectInputFor([&](std::uint64_t) { return allowed.load(); });
    fixture.server->setOnInputLatencySample([&](const DidadivuInput::InputLatencySample& sample) {
        std::lock_guard lock(samplesMutex);
        samples.push_back(sample);
    });
    auto client = fixture.connect();
    waitUntilServing(fixture);
    const Support::Uuid session = Support::Uuid::random();

    client->sendControl(keyUp(session, Support::wallClockMicros() - 2000));
    auto blocked = receiveEventually(*fixture.server);
    ASSERT_TRUE(blocked);
    // Blocking stops the injection only: the host still receives the event, and the client gets no
    // focus report for it.
    EXPECT_EQ(blocked->type(), ControlMessageType::inputEvent);
    EXPECT_TRUE(injector->injected().empty());
    EXPECT_FALSE(client->receiveControl(300ms));

    allowed = true;
    client->sendControl(keyUp(session, Support::wallClockMicros() - 2000));
    ASSERT_TRUE(receiveEventually(*fixture.server));
    // Checked without waiting, because injection and latency sample must both be done by the time
    // receiveControl hands out the message.
    EXPECT_EQ(injector->injected().size(), 1u);
    {
        std::lock_guard lock(samplesMutex);
        ASSERT_EQ(samples.size(), 1u);
        EXPECT_EQ(samples[0].eventType, "key_up");
        // The event claims to have been sent 2000 microseconds before it really was, so the
        // latency cannot be below 2 ms.
        EXPECT_GE(samples[0].latencyMs, 2.0);
        EXPECT_LT(samples[0].latencyMs, 60000.0);
    }
    auto focus = client->receiveControl(5s);
    ASSERT_TRUE(focus);
    EXPECT_EQ(focus->type(), ControlMessageType::textFocusChanged);
    EXPECT_EQ(focus->textFocused(), true);
    // The focus report carries the session ID of the input event that led to it.
    EXPECT_EQ(focus->sessionID(), session);

    // Focus unchanged: no second report. A send time a minute old: no sample.
    client->sendControl(keyUp(session, Support::wallClockMicros() - 60'000'000));
    ASSERT_TRUE(receiveEventually(*fixture.server));
    EXPECT_FALSE(client->receiveControl(300ms));
    std::lock_guard lock(samplesMutex);
    EXPECT_EQ(samples.size(), 1u);
}

TEST(QuicServerStreams, FastTypingFoldsIntoOneWaitingFocusCheck) {
    auto injector = std::make_shared<FakeInputInjector>();
    injector->textFocused = true;
    QuicServerTuning tuning;
    // Much longer than it takes to send 40 keys over loopback, so nearly all of them arrive while
    // one focus check is still waiting.
    tuning.textFocusDelay = 300ms;
    ServerFixture fixture(tuning, injector);
    auto client = fixture.connect();
    waitUntilServing(fixture);
    const Support::Uuid first = Support::Uuid::random();
    const Support::Uuid last = Support::Uuid::random();
    constexpr int keys = 40;
    for (int i = 0; i < keys; ++i) client->sendControl(keyUp(i + 1 == keys ? last : first, Support::wallClockMicros()));
    int received = 0;
    while (received < keys && receiveEventually(*fixture.server)) ++received;
    ASSERT_EQ(received, keys);
    // One answer, from one check (a few when the keys were held up on the
    // way for longer than the delay), never one per key.
    auto focus = client->receiveControl(5s);
    ASSERT_TRUE(focus);
    EXPECT_EQ(focus->type(), ControlMessageType::textFocusChanged);
    // More than two delays of 300 ms, so a second check would have had time to run and send its
    // answer.
    EXPECT_FALSE(client->receiveControl(700ms));
    EXPECT_GE(injector->focusQueries.load(), 1);
    // Up to four checks are tolerated, but still only one report, because a check that finds the
    // focus unchanged sends nothing.
    EXPECT_LE(injector->focusQueries.load(), 4);
}

TEST(QuicServerStreams, SendsReachOnlyTheServedConnection) {
    ServerFixture fixture;
    auto a = fixture.connect();
    waitUntilServing(fixture);
    const std::uint64_t generationA = fixture.server->currentConnection()->generation;
    fixture.server->serveConnection(generationA);
    fixture.server->sendControl(ping(1));
    ASSERT_TRUE(a->receiveControl(5s));

    // B becomes current; until the host serves it, nothing reaches it.
    auto b = fixture.connect();
    ASSERT_TRUE(eventually([&] {
        const auto current = fixture.server->currentConnection();
        return current && current->generation != generationA;
    }));
    // The send fails instead of quietly going to the replaced connection A, and it is not kept for
    // B either, as the silence below shows.
    EXPECT_THROW(fixture.server->sendControl(ping(2)), TransportError);
    EXPECT_THROW(fixture.server->sendAudioDatagram(DidadivuProtocol::AudioDatagram(1, 0, Support::Bytes{1, 2, 3})),
                 TransportError);
    EXPECT_FALSE(b->receiveControl(300ms));

    fixture.server->serveConnection(fixture.server->currentConnection()->generation);
    fixture.server->sendControl(ping(3));
    const auto answer = b->receiveControl(5s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->sequence(), 3u);
}

// Compares three states: never started, started without a client, and stopped. Receiving control
// throws in the first but returns empty in the second, while sending control throws in all three.
TEST(QuicServerStreams, GuardsFollowTheServerState) {
    QuicServer idle(TransportConfiguration(freeUdpPort(), true), hostCertificate());
    EXPECT_EQ(idle.supportsDatagram(), true);
    EXPECT_THROW(idle.sendControl(ping(1)), TransportError);
    EXPECT_THROW(idle.receiveControl(), TransportError);
    EXPECT_THROW(idle.receiveVideoDatagram(), TransportError);
    EXPECT_THROW(idle.openFileStream(), TransportError);
    // With no client there is nobody to tell, so a disconnect does nothing, whether the server
    // runs or not.
    EXPECT_NO_THROW(idle.disconnectClient("nobody"));
    EXPECT_FALSE(idle.receiveFileChunk());
    EXPECT_EQ(idle.outstandingDatagramCount(), 0u);

    ServerFixture fixture;
    try {
        fixture.server->sendControl(ping(1));
        FAIL();
    } catch (const TransportError& error) {
        EXPECT_EQ(error, TransportError::msquicUnavailable("control stream is not established yet"));
    }
    EXPECT_FALSE(fixture.server->receiveControl());
    EXPECT_FALSE(fixture.server->receiveVideoDatagram());
    EXPECT_NO_THROW(fixture.server->disconnectClient("nobody"));
    fixture.server->stop();
    EXPECT_THROW(fixture.server->sendControl(ping(1)), TransportError);
}

// A receiver that sleeps until the server tells it of queued work misses
// nothing: each control message and file chunk is there once it is told,
// and a stop tells it too. A wait that ends by its bound fails the test.
TEST(QuicServerStreams, TheReceiverIsToldOfEveryQueuedMessageChunkAndTheStop) {
    Support::WakeSignal wake;  // outlives the server, which tells it on destruction
    ServerFixture fixture;
    // Set before the client connects, so no message can be queued without a notification.
    fixture.server->setOnInbound([&wake] { wake.notify(); });
    auto client = fixture.connect();
    waitUntilServing(fixture);
    constexpr auto bound = std::chrono::seconds(60);

    client->send(client->controlStreamID(), DidadivuProtocol::ControlCodec::encode(ping(7)));
    std::optional<ControlMessage> message;
    // A wake says only that something may be there, so an empty receive goes back to waiting. The
    // bound is there to catch a lost notification, not to measure speed.
    while (!message) {
        ASSERT_TRUE(wake.waitFor(bound));
        message = fixture.server->receiveControl();
    }
    EXPECT_EQ(message->sequence(), 7u);

    auto stream = client->openBidiStream();
    ASSERT_TRUE(stream);
    const DidadivuProtocol::FileChunk chunk{Support::Uuid::random(), 0, 3, {}, Support::Bytes{1, 2, 3}};
    client->send(*stream, concat({Support::Bytes{DidadivuProtocol::fileChannelTag}, chunk.encode()}));
    std::optional<DidadivuProtocol::FileChunk> received;
    while (!received) {
        ASSERT_TRUE(wake.waitFor(bound));
        received = fixture.server->receiveFileChunk();
    }
    EXPECT_EQ(*received, chunk);

    // Uses up a notification left over from earlier work, which would otherwise let the last check
    // pass even if stop told nobody.
    wake.waitFor(std::chrono::seconds(0));
    fixture.server->stop();
    // A wait of zero succeeds only if the signal is already set, so stop must have notified before
    // it returned.
    EXPECT_TRUE(wake.waitFor(std::chrono::seconds(0)));
}
