#pragma once

#include <cstdint>

#include "Support/Clock.h"

namespace DidadivuCapture {

// The capture clock of a stream: frames are due on a fixed grid of absolute
// deadlines, start + k * interval, so the rate never drifts with the time a
// grab takes or a late wake-up. A slot that is served late stays on the
// grid (the next one is not pushed back); a slot whose time passed more than
// half an interval ago is skipped and counted rather than served late, so
// frames never bunch up after a stall. Pure: the caller passes the time.
class FramePacer {
public:
    using TimePoint = Support::Clock::TimePoint;
    using Duration = Support::Clock::Duration;

    // The first slot is `start`; `interval` is at least one tick.
    FramePacer(TimePoint start, Duration interval);

    // The slot being served now (or waited for).
    TimePoint deadline() const { return deadline_; }
    Duration interval() const { return interval_; }

    // Moves on from the slot just served to the next one that can still be
    // served, given the time `now`, and returns its deadline (which may lie
    // in the past by up to half an interval: serve it at once).
    TimePoint advance(TimePoint now);

    // Moves on after a pause in which the caller served no slot on purpose
    // (it waited for something to do): the same choice of slot as advance(),
    // but the slots that passed meanwhile are not counted as skipped.
    TimePoint resume(TimePoint now);

    // Moves on to the first slot at or after `earliest` (after the slot
    // just served), for a caller that chooses to serve fewer slots for a
    // while; the slots passed over are not counted as skipped.
    TimePoint restUntil(TimePoint earliest);

    // Slots skipped because they were due more than half an interval before
    // the previous one was done.
    std::uint64_t skippedSlots() const { return skipped_; }

private:
    TimePoint moveOn(TimePoint now, bool countSkipped);

    TimePoint deadline_;
    Duration interval_;
    std::uint64_t skipped_ = 0;
};

}  // namespace DidadivuCapture
