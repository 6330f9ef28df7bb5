/*
 * Feeds hand-made video datagrams to a FrameReassembler and checks which whole frames come out.
 * Each test owns its reassembler, so frame numbers may repeat between tests without clashing. A
 * call to accept returns the frames that this call finished, while the counters and completeFrames
 * show what is still pending, dropped or kept. Arrival times are plain microsecond numbers passed
 * in by the test, so expiry is checked without waiting.
 */
#include <gtest/gtest.h>

#include "DidadivuProtocol/FrameReassembler.h"

using namespace DidadivuProtocol;
using Support::Bytes;
using Support::Uuid;

namespace {

// The timestamp is derived as frame * 10, so frame 1 must come out with 10. It is separate from
// the arrival time, which is the second argument of accept.
VideoDatagram chunk(std::uint64_t frame, std::uint16_t index, std::uint16_t count, Bytes payload,
                    DatagramFlags flags = {}) {
    return VideoDatagram::make(Uuid(), 1, frame, index, count, frame * 10, flags, std::move(payload));
}

}  // namespace

TEST(FrameReassemblerTest, SingleChunkCompletesAtOnce) {
    FrameReassembler r;
    const auto out = r.accept(chunk(1, 0, 1, {9}), 0);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].payload, Bytes{9});
    EXPECT_EQ(out[0].timestampUs, 10u);
    EXPECT_EQ(r.inflightFrameCount(), 0u);
    ASSERT_EQ(r.completeFrames().size(), 1u);
    // The same single-chunk datagram again is a new complete frame.
    EXPECT_EQ(r.accept(chunk(1, 0, 1, {9}), 1).size(), 1u);
}

TEST(FrameReassemblerTest, OutOfOrderChunksAndFlagUnion) {
    FrameReassembler r;
    // The last chunk comes first, so the payload must be joined by index, not by arrival. The
    // keyframe flag sits on this chunk only, and the finished frame must still carry it.
    EXPECT_TRUE(r.accept(chunk(5, 1, 2, {2, 2}, DatagramFlags::frameEnd | DatagramFlags::keyframe), 0).empty());
    const auto out = r.accept(chunk(5, 0, 2, {1}, DatagramFlags::frameStart), 1);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].payload, (Bytes{1, 2, 2}));
    EXPECT_EQ(out[0].flags,
              (DatagramFlags{DatagramFlags::frameStart, DatagramFlags::frameEnd, DatagramFlags::keyframe}));
}

TEST(FrameReassemblerTest, DuplicateChunkKeepsFirstPayloadAndCountsOnce) {
    FrameReassembler r;
    EXPECT_TRUE(r.accept(chunk(5, 0, 3, {1}), 0).empty());
    // If this repeat were counted, the frame would reach three chunks on the next call, with index
    // 2 still missing. If it overwrote the first copy, the payload would start with 7.
    EXPECT_TRUE(r.accept(chunk(5, 0, 3, {7}), 0).empty());
    EXPECT_TRUE(r.accept(chunk(5, 1, 3, {2}), 0).empty());
    const auto out = r.accept(chunk(5, 2, 3, {3}), 0);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].payload, (Bytes{1, 2, 3}));
}

TEST(FrameReassemblerTest, ChunksDisagreeingWithTheFrameNeverCompleteIt) {
    // The frame says two chunks; datagrams claiming another count are ignored,
    // so a missing index can never be papered over by an out-of-range one.
    FrameReassembler r;
    EXPECT_TRUE(r.accept(chunk(8, 0, 2, {1}), 0).empty());
    EXPECT_TRUE(r.accept(chunk(8, 2, 3, {3}), 0).empty());
    // A count of 1 would complete a frame by itself. It is ignored here because frame 8 is already
    // pending with a count of 2.
    EXPECT_TRUE(r.accept(chunk(8, 0, 1, {4}), 0).empty());
    EXPECT_EQ(r.inflightFrameCount(), 1u);
    const auto out = r.accept(chunk(8, 1, 2, {2}), 0);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].payload, (Bytes{1, 2}));
}

TEST(FrameReassemblerTest, MissingChunkNeverCompletesAndExpiresAfter100ms) {
    FrameReassembler r;
    const std::uint64_t t = 1000000;
    EXPECT_TRUE(r.accept(chunk(3, 0, 3, {1}), t).empty());
    EXPECT_TRUE(r.accept(chunk(3, 2, 3, {3}), t + 10).empty());
    // t is unsigned, so a bare now minus arrival would wrap to a huge age here and drop the frame
    // at once.
    EXPECT_TRUE(r.dropExpired(t - 1).empty());  // time before the first arrival
    EXPECT_TRUE(r.dropExpired(t + 99999).empty());
    // The limit is inclusive: an age of 99999 keeps the frame and 100000 drops it. Age runs from
    // the first chunk at t; counted from the later one at t + 10, the frame would still be pending
    // here.
    EXPECT_EQ(r.dropExpired(t + 100000), (std::vector<DroppedFrame>{{3, ErrorCode::incompleteFrameDropped}}));
    EXPECT_EQ(r.inflightFrameCount(), 0u);
    EXPECT_EQ(r.droppedIncompleteCount(), 1u);
    EXPECT_TRUE(r.completeFrames().empty());
}

TEST(FrameReassemblerTest, NinthFrameEvictsTheOldest) {
    FrameReassembler r;
    for (std::uint64_t f = 1; f <= 8; ++f) r.accept(chunk(f, 0, 2, {1}), f);
    EXPECT_EQ(r.inflightFrameCount(), 8u);
    // Even a frame that completes at once first evicts the oldest pending one.
    EXPECT_EQ(r.accept(chunk(9, 0, 1, {1}), 9).size(), 1u);
    EXPECT_EQ(r.droppedIncompleteCount(), 1u);
    EXPECT_EQ(r.inflightFrameCount(), 7u);  // 2..8; frame 9 completed
    // Frame 9 left seven pending, so frame 10 takes the free place and nothing is evicted.
    r.accept(chunk(10, 0, 2, {1}), 10);
    EXPECT_EQ(r.inflightFrameCount(), 8u);
    EXPECT_EQ(r.droppedIncompleteCount(), 1u);
    // Frame 1 is gone: its second chunk opens a new frame, which evicts frame 2.
    EXPECT_TRUE(r.accept(chunk(1, 1, 2, {2}), 11).empty());
    EXPECT_EQ(r.inflightFrameCount(), 8u);
    EXPECT_EQ(r.droppedIncompleteCount(), 2u);
    // Evicted frames are never reported by expiry.
    const auto expired = r.dropExpired(1000000);
    // The pending frames are now 3 to 8, 10 and 1. They are reported in order of arrival, not of
    // number, which is why the reopened frame 1 comes last.
    ASSERT_EQ(expired.size(), 8u);
    EXPECT_EQ(expired.front().frameID, 3u);
    EXPECT_EQ(expired.back().frameID, 1u);
}

TEST(FrameReassemblerTest, KeepsTheLastThreeCompleteFrames) {
    FrameReassembler r;
    // The cast is needed because narrowing a 64-bit value inside braces does not compile.
    for (std::uint64_t f = 1; f <= 4; ++f) r.accept(chunk(f, 0, 1, {static_cast<std::uint8_t>(f)}), f);
    ASSERT_EQ(r.completeFrames().size(), 3u);
    EXPECT_EQ(r.completeFrames().front().frameID, 2u);
    EXPECT_EQ(r.completeFrames().back().frameID, 4u);
}

TEST(FrameReassemblerTest, OversizedPendingFrameIsDroppedAndCounted) {
    FrameReassembler r;
    const std::size_t perChunk = 65535;
    // The division rounds down, so this is the largest number of full chunks within the byte
    // limit. A declared count of 1000 keeps the frame unfinished while they are fed in.
    const std::size_t fitting = FrameReassembler::maxPendingFrameBytes / perChunk;  // 256 chunks fit
    for (std::size_t i = 0; i < fitting; ++i) {
        ASSERT_TRUE(r.accept(chunk(1, static_cast<std::uint16_t>(i), 1000, Bytes(perChunk, 1)), 0).empty());
    }
    EXPECT_EQ(r.inflightFrameCount(), 1u);
    // Index 256 is the 257th chunk and takes the frame over the limit. The whole frame goes, not
    // just this chunk, and it counts as an incomplete drop.
    EXPECT_TRUE(r.accept(chunk(1, static_cast<std::uint16_t>(fitting), 1000, Bytes(perChunk, 1)), 0).empty());
    EXPECT_EQ(r.inflightFrameCount(), 0u);
    EXPECT_EQ(r.droppedIncompleteCount(), 1u);
}

TEST(FrameReassemblerTest, MalformedBytesChangeNothing) {
    FrameReassembler r;
    r.accept(chunk(1, 0, 2, {1}), 0);
    Bytes bad = chunk(2, 0, 1, {1}).encode();
    bad[31] = 0;  // chunk count 0
    // This overload takes encoded bytes. Decoding fails before any state is touched, so frame 1
    // stays pending and nothing is counted as dropped.
    EXPECT_THROW(r.accept(bad, 0), ProtocolError);
    EXPECT_THROW(r.accept(Bytes(10, 0), 0), ProtocolError);
    EXPECT_EQ(r.inflightFrameCount(), 1u);
    EXPECT_EQ(r.droppedIncompleteCount(), 0u);
    // The first chunk came in as a datagram and this one as bytes; both overloads must feed the
    // same pending frame.
    const auto out = r.accept(chunk(1, 1, 2, {2}).encode(), 0);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].payload, (Bytes{1, 2}));
}
