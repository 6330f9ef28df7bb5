#include <gtest/gtest.h>

#include <chrono>

#include "DidadivuCapture/FramePacer.h"

namespace {

using namespace std::chrono_literals;
using DidadivuCapture::FramePacer;
using TimePoint = FramePacer::TimePoint;

const TimePoint start{std::chrono::hours(5)};

TEST(FramePacer, DeadlinesStayOnTheGridWhateverTheGrabTakes) {
    FramePacer pacer(start, 10ms);
    EXPECT_EQ(pacer.deadline(), start);
    // Grabs of uneven length, finishing early or a little late.
    const std::chrono::microseconds doneAfter[] = {1ms, 9ms, 3ms, 14ms, 2ms, 10ms};
    for (int k = 1; k <= 6; ++k) {
        const TimePoint done = start + (k - 1) * 10ms + doneAfter[k - 1];
        EXPECT_EQ(pacer.advance(done), start + k * 10ms) << "slot " << k;
    }
    EXPECT_EQ(pacer.skippedSlots(), 0u);
}

TEST(FramePacer, ALateSlotIsServedAtOnceOrSkippedWithoutShiftingTheGrid) {
    struct Case {
        std::chrono::microseconds doneAt;  // after start; slot 1 is due at 10 ms
        TimePoint next;
        std::uint64_t skipped;
    } cases[] = {
        {12ms, start + 10ms, 0},     // 2 ms late: served at once
        {15ms, start + 10ms, 0},     // half an interval late: still served
        {15100us, start + 20ms, 1},  // more than half: skipped
        {26ms, start + 30ms, 2},      {1000ms, start + 1000ms, 99},
        {1004ms, start + 1000ms, 99}, {1006ms, start + 1010ms, 100},
    };
    for (const auto& c : cases) {
        FramePacer pacer(start, 10ms);
        EXPECT_EQ(pacer.advance(start + c.doneAt), c.next) << c.doneAt.count();
        EXPECT_EQ(pacer.skippedSlots(), c.skipped) << c.doneAt.count();
    }
}

TEST(FramePacer, AfterAPauseTheNextServableSlotComesWithoutCountingSkips) {
    struct Case {
        std::chrono::microseconds wokeAt;  // after start; slot 0 was served
        TimePoint next;
    } cases[] = {
        {3ms, start + 10ms},         // before the next slot: wait for it
        {10ms, start + 10ms},        // at the slot
        {15ms, start + 10ms},        // half an interval late: at once
        {15100us, start + 20ms},     // later: the slot after
        {20007ms, start + 20010ms},  // a long pause: the grid still holds
        {20004ms, start + 20000ms},
    };
    for (const auto& c : cases) {
        FramePacer pacer(start, 10ms);
        EXPECT_EQ(pacer.resume(start + c.wokeAt), c.next) << c.wokeAt.count();
        EXPECT_EQ(pacer.skippedSlots(), 0u) << c.wokeAt.count();
        // Back to serving slot after slot.
        EXPECT_EQ(pacer.advance(c.next + 1ms), c.next + 10ms);
    }
}

TEST(FramePacer, NoDriftOverAMinuteOfSixtyFramesPerSecond) {
    const auto interval = std::chrono::duration_cast<FramePacer::Duration>(1s) / 60;
    FramePacer pacer(start, interval);
    TimePoint deadline = start;
    for (int k = 0; k < 3600; ++k) {
        // Every grab wakes 0.3 ms late and takes 4 ms.
        deadline = pacer.advance(deadline + 300us + 4ms);
    }
    EXPECT_EQ(deadline, start + 3600 * interval);
    EXPECT_EQ(pacer.skippedSlots(), 0u);
}

}  // namespace
