#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

namespace Support {

// The source of time for everything time-based. Durations and time-outs use
// the steady clock; wire timestamps are wall-clock microseconds since 1970.
class Clock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Duration = std::chrono::steady_clock::duration;

    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
    virtual std::uint64_t wallMicros() const = 0;
    // False for clocks that tests move by hand; waiters then poll briefly
    // instead of sleeping for the whole interval.
    virtual bool isRealTime() const { return true; }
};

class SystemClock final : public Clock {
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
    std::uint64_t wallMicros() const override;
    static std::shared_ptr<Clock> shared();
};

// Wall-clock microseconds since 1970 from the system clock.
std::uint64_t wallClockMicros();

}  // namespace Support
