/*
 * Pins down the byte layouts of the binary protocol frames (video datagrams, video stream frames,
 * file chunks and audio datagrams) and the order in which decoding checks them. Local helpers
 * write headers field by field with BigEndianWriter, so length, version and flags can be made to
 * disagree with the payload in ways the real encoders would not produce. errorOf() turns a thrown
 * ProtocolError into a value to compare. Round trips through encode() and decode() then show that
 * both directions agree.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "DidadivuProtocol/AudioDatagram.h"
#include "DidadivuProtocol/FileChunk.h"
#include "DidadivuProtocol/VideoDatagram.h"
#include "DidadivuProtocol/VideoStreamFrame.h"

using namespace DidadivuProtocol;
using Support::Bytes;
using Support::Uuid;

namespace {

// The bytes run 00, 11, 22 up to FF, so a misplaced or reordered byte stands out in the expected
// arrays.
Uuid someID() { return *Uuid::parse("00112233-4455-6677-8899-AABBCCDDEEFF"); }

// Gives nullopt when nothing is thrown, which then differs from the expected error and fails the
// comparison. Exceptions of other types pass through.
template <class F>
std::optional<ProtocolError> errorOf(F&& f) {
    try {
        f();
    } catch (const ProtocolError& e) {
        return e;
    }
    return std::nullopt;
}

// The header is 2 + 16 + 2 + 8 + 2 + 2 + 8 + 2 + 2 = 44 bytes. The declared payloadLength and the
// bytes really appended are separate arguments so that they can disagree.
Bytes datagramBytes(std::uint16_t version, std::uint16_t index, std::uint16_t count, std::uint16_t flags,
                    std::uint16_t payloadLength, std::size_t actualPayload) {
    Support::BigEndianWriter w;
    w.writeUInt16(version);
    w.writeBytes(someID().bytes());
    w.writeUInt16(1);
    w.writeUInt64(42);
    w.writeUInt16(index);
    w.writeUInt16(count);
    w.writeUInt64(7);
    w.writeUInt16(flags);
    w.writeUInt16(payloadLength);
    w.writeBytes(Bytes(actualPayload, 0xAB));
    return w.take();
}

Bytes fileChunkBytes(std::uint16_t version, std::uint16_t flags, std::size_t payload, std::int64_t lengthDelta = 0) {
    Support::BigEndianWriter w;
    // The length field leaves out its own four bytes: 2 + 16 + 8 + 8 + 2 = 36 header bytes follow
    // it, 40 in total. lengthDelta makes the field wrong on purpose.
    w.writeUInt32(static_cast<std::uint32_t>(36 + payload + lengthDelta));
    w.writeUInt16(version);
    w.writeBytes(someID().bytes());
    w.writeUInt64(100);
    w.writeUInt64(200);
    w.writeUInt16(flags);
    w.writeBytes(Bytes(payload, 0x5A));
    return w.take();
}

}  // namespace

TEST(FlagSetTest, SetOperations) {
    // The values follow from the checks: keyframe is 0x1, frameEnd 0x4 and config 0x8. Swapping
    // keyframe for config turns 0x5 into 0xC, and 0xC ^ 0xF leaves 0x3.
    DatagramFlags flags{DatagramFlags::keyframe, DatagramFlags::frameEnd};
    EXPECT_EQ(flags.rawValue(), 0x5);
    EXPECT_TRUE(flags.contains(DatagramFlags::keyframe));
    EXPECT_FALSE(flags.contains(DatagramFlags::config));
    flags.insert(DatagramFlags::config);
    flags.remove(DatagramFlags::keyframe);
    EXPECT_EQ(flags.rawValue(), 0xC);
    EXPECT_EQ(flags.symmetricDifference(DatagramFlags(0xF)).rawValue(), 0x3);
    EXPECT_TRUE(DatagramFlags::frameEnd.isSubset(flags));
    EXPECT_TRUE(flags.isSuperset(DatagramFlags::config));
    EXPECT_TRUE(flags.isDisjoint(DatagramFlags::frameStart));
    EXPECT_EQ(DatagramFlags(0x30).unionWith(DatagramFlags::keyframe).rawValue(), 0x31);  // unknown bits kept
    EXPECT_EQ(FileChunkFlags({FileChunkFlags::endOfFile, FileChunkFlags::error}).rawValue(), 3);
}

TEST(VideoStreamFrameTest, HeaderBytesAndLength) {
    VideoStreamFrame frame{.sessionID = someID(),
                           .frameID = 0x0102030405060708,
                           .timestampUs = 9,
                           .flags = DatagramFlags::keyframe | DatagramFlags::config};
    Bytes empty = frame.encode();
    ASSERT_EQ(empty.size(), 40u);
    // Length 36, version 2, the id, the frame number as bytes 1 to 8, the timestamp 9, then flags
    // 0x1 | 0x8 = 9. Distinct frame number bytes expose a wrong byte order.
    const Bytes expected{0,    0,    0,    36,   0,    2,    0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                         0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 1,    2,    3,    4,    5,    6,
                         7,    8,    0,    0,    0,    0,    0,    0,    0,    9,    0,    9};
    EXPECT_EQ(empty, expected);
    frame.payload = {1, 2, 3, 4, 5};
    const Bytes five = frame.encode();
    ASSERT_EQ(five.size(), 45u);
    // 36 + 5 = 41 = 0x29; the payload then starts at offset 40.
    EXPECT_EQ(Bytes(five.begin(), five.begin() + 4), (Bytes{0, 0, 0, 0x29}));
    EXPECT_EQ(Bytes(five.begin() + 40, five.end()), frame.payload);
}

TEST(FileChunkTest, DecodeChecksInOrder) {
    // The first input is one byte short of the 40-byte header. The next ones carry two faults at
    // once, and the error shows which check runs first: version before flags, flags before length.
    EXPECT_EQ(errorOf([] { FileChunk::decode(Bytes(39, 0)); }), ProtocolError::messageTooShort());
    EXPECT_EQ(errorOf([] { FileChunk::decode(fileChunkBytes(1, 4, 0)); }), ProtocolError::protocolVersionMismatch(1));
    EXPECT_EQ(errorOf([] { FileChunk::decode(fileChunkBytes(2, 4, 0)); }), ProtocolError::unsupportedFlags(4));
    EXPECT_EQ(errorOf([] { FileChunk::decode(fileChunkBytes(2, 4, 3, 1)); }), ProtocolError::unsupportedFlags(4));
    // One stray trailing byte: the length field says 36 + n, the frame carries 37 + n.
    Bytes trailing = fileChunkBytes(2, 0, 10);
    trailing.push_back(0);
    // 36 + 10 = 46 is declared, while 51 - 4 = 47 bytes follow the length field.
    EXPECT_EQ(errorOf([&] { FileChunk::decode(trailing); }), ProtocolError::controlPayloadLengthMismatch(46, 47));
    Bytes cut = fileChunkBytes(2, 0, 10);
    cut.pop_back();
    EXPECT_EQ(errorOf([&] { FileChunk::decode(cut); }), ProtocolError::controlPayloadLengthMismatch(46, 45));

    // An empty payload is valid, even with both flags set.
    const FileChunk empty = FileChunk::decode(fileChunkBytes(2, 3, 0));
    EXPECT_TRUE(empty.payload.empty());
    EXPECT_EQ(empty.flags, FileChunkFlags({FileChunkFlags::endOfFile, FileChunkFlags::error}));
    EXPECT_EQ(empty.offset, 100u);
    EXPECT_EQ(empty.totalLength, 200u);
    EXPECT_EQ(empty.transferID, someID());
}

TEST(FileChunkTest, RoundTrip) {
    // Covers the empty chunk, the smallest payload and the largest permitted one. A totalLength of
    // ~0ull fills all eight bytes of its field.
    for (std::size_t size : {std::size_t(0), std::size_t(1), FileChunk::maxPayloadBytes}) {
        FileChunk chunk{.transferID = someID(),
                        .offset = 5,
                        .totalLength = ~0ull,
                        .flags = FileChunkFlags::endOfFile,
                        .payload = Bytes(size, 0x42)};
        const Bytes bytes = chunk.encode();
        EXPECT_EQ(bytes.size(), 40 + size);
        EXPECT_EQ(FileChunk::decode(bytes), chunk);
    }
}

TEST(DatagramHeaderTest, ChecksInOrder) {
    struct Row {
        const char* name;
        Bytes bytes;
        ProtocolError expected;
    };
    // Most rows hold a second fault that a later check would catch, which fixes the order: size,
    // version, count, index, flags, payload length. With count 0 and index 0, for example, the
    // count must be reported and not the index.
    const std::vector<Row> rows{
        {"43 bytes", Bytes(43, 0), ProtocolError::messageTooShort()},
        {"version 3 and count 0", datagramBytes(3, 0, 0, 0, 0, 0), ProtocolError::protocolVersionMismatch(3)},
        {"count 0 with index 0", datagramBytes(2, 0, 0, 0, 0, 0), ProtocolError::chunkCountZero()},
        {"index 5 of 5", datagramBytes(2, 5, 5, 0x10, 0, 0), ProtocolError::chunkIndexOutOfRange(5, 5)},
        {"flags 0x10", datagramBytes(2, 0, 1, 0x10, 3, 2), ProtocolError::unsupportedFlags(16)},
        {"payload 99 of 100", datagramBytes(2, 0, 1, 15, 100, 99), ProtocolError::payloadLengthMismatch(100, 99)},
        {"payload 101 of 100", datagramBytes(2, 0, 1, 15, 100, 101), ProtocolError::payloadLengthMismatch(100, 101)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(errorOf([&] { VideoDatagram::decode(row.bytes); }), row.expected);
    }
    // Header decode without a payload size ignores the bytes after the header.
    const DatagramHeader header = DatagramHeader::decode(datagramBytes(2, 1, 2, 0xF, 100, 3));
    EXPECT_EQ(header.payloadLength(), 100);
    EXPECT_EQ(header.chunkIndex(), 1);
    // Passing the payload size turns the length comparison on: 100 declared against 3 given.
    EXPECT_EQ(errorOf([] { DatagramHeader::decode(datagramBytes(2, 1, 2, 0xF, 100, 3), 3); }),
              ProtocolError::payloadLengthMismatch(100, 3));
}

TEST(VideoDatagramTest, ConstructionChecksAndRoundTrip) {
    // 65,535 is the most the 16-bit length field can express, so 65,536 has to be refused rather
    // than wrapped to 0.
    EXPECT_EQ(errorOf([] { VideoDatagram::make(someID(), 1, 1, 0, 1, 0, {}, Bytes(65536, 0)); }),
              ProtocolError::payloadLengthMismatch(65535, 65536));
    EXPECT_EQ(errorOf([] { VideoDatagram::make(someID(), 1, 1, 0, 0, 0, {}, Bytes(65536, 0)); }),
              ProtocolError::payloadLengthMismatch(65535, 65536));  // size first, then the header
    EXPECT_EQ(errorOf([] { VideoDatagram::make(someID(), 1, 1, 2, 2, 0, {}, Bytes(3, 0)); }),
              ProtocolError::chunkIndexOutOfRange(2, 2));
    // Built directly, the datagram compares the header's own length with the payload: 4 against 5.
    const DatagramHeader header({.frameID = 3, .payloadLength = 4});
    EXPECT_EQ(errorOf([&] { VideoDatagram(header, Bytes(5, 0)); }), ProtocolError::payloadLengthMismatch(4, 5));

    for (std::size_t size : {std::size_t(0), std::size_t(1200), std::size_t(65535)}) {
        const VideoDatagram datagram = VideoDatagram::make(
            someID(), 7, 99, 3, 4, 123456, DatagramFlags::frameEnd | DatagramFlags::keyframe, Bytes(size, 0x11));
        const Bytes bytes = datagram.encode();
        ASSERT_EQ(bytes.size(), 44 + size);
        // Offset 28 is 2 + 16 + 2 + 8, after version, id, stream and frame number. Index 3 is
        // stored big-endian as 0, 3.
        EXPECT_EQ(bytes[28], 0);
        EXPECT_EQ(bytes[29], 3);  // chunk index at offset 28
        EXPECT_EQ(VideoDatagram::decode(bytes), datagram);
    }
}

TEST(AudioDatagramTest, HeaderChecksAndRoundTrip) {
    // Version 2, stream 2, packet number 9 and timestamp 0x0100 = 256, taking 2 + 2 + 8 + 8 = 20
    // bytes. A header with no payload is a complete datagram.
    Bytes twenty{0, 2, 0, 2, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 1, 0};
    const AudioDatagram empty = AudioDatagram::decode(twenty);
    EXPECT_TRUE(empty.payload.empty());
    EXPECT_EQ(empty.header.packetID(), 9u);
    EXPECT_EQ(empty.header.timestampUs(), 256u);
    EXPECT_EQ(errorOf([&] { AudioDatagram::decode(Bytes(twenty.begin(), twenty.end() - 1)); }),
              ProtocolError::messageTooShort());
    Bytes streamOne = twenty;
    streamOne[3] = 1;
    EXPECT_EQ(errorOf([&] { AudioDatagram::decode(streamOne); }), ProtocolError::invalidControlMessage());
    // Keeps the wrong stream number as well, which proves that the version is checked first.
    Bytes versionThree = streamOne;
    versionThree[1] = 3;
    EXPECT_EQ(errorOf([&] { AudioDatagram::decode(versionThree); }), ProtocolError::protocolVersionMismatch(3));
    EXPECT_EQ(errorOf([] { AudioDatagramHeader(2, 1, 0, 0); }), ProtocolError::invalidControlMessage());

    const AudioDatagram packet(77, 88, Bytes{1, 2, 3});
    const Bytes bytes = packet.encode();
    EXPECT_EQ(bytes.size(), 23u);
    EXPECT_EQ(AudioDatagram::decode(bytes), packet);
}
