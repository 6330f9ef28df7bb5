#include "DidadivuCapture/FramePacer.h"

#include <algorithm>

namespace DidadivuCapture {

FramePacer::FramePacer(TimePoint start, Duration interval)
    : deadline_(start), interval_(std::max(interval, Duration(1))) {}

FramePacer::TimePoint FramePacer::advance(TimePoint now) { return moveOn(now, true); }

FramePacer::TimePoint FramePacer::resume(TimePoint now) { return moveOn(now, false); }

FramePacer::TimePoint FramePacer::restUntil(TimePoint earliest) {
    deadline_ += interval_;
    if (deadline_ < earliest) {
        const auto slots = (earliest - deadline_ + interval_ - Duration(1)) / interval_;
        deadline_ += interval_ * slots;
    }
    return deadline_;
}

FramePacer::TimePoint FramePacer::moveOn(TimePoint now, bool countSkipped) {
    deadline_ += interval_;
    const Duration lateness = now - deadline_;
    const Duration tolerance = interval_ / 2;
    if (lateness > tolerance) {
        const auto missed = static_cast<std::uint64_t>((lateness - tolerance - Duration(1)) / interval_) + 1;
        deadline_ += interval_ * static_cast<Duration::rep>(missed);
        if (countSkipped) skipped_ += missed;
    }
    return deadline_;
}

}  // namespace DidadivuCapture
