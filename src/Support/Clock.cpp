/*
 * Reads the system clock as unsigned microseconds and hands out one process-wide clock object,
 * created on first use.
 */
#include "Support/Clock.h"

namespace Support {

std::uint64_t wallClockMicros() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(since).count();
    // A system time before 1970 gives a negative count, which the cast would turn into a huge
    // value.
    return us < 0 ? 0 : static_cast<std::uint64_t>(us);
}

std::uint64_t SystemClock::wallMicros() const { return wallClockMicros(); }

std::shared_ptr<Clock> SystemClock::shared() {
    static const std::shared_ptr<Clock> instance = std::make_shared<SystemClock>();
    return instance;
}

}  // namespace Support
