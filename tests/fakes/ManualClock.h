#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "Support/Clock.h"

namespace Fakes {

// A clock that only moves when a test says so.
class ManualClock final : public Support::Clock {
public:
    explicit ManualClock(std::uint64_t wallMicros = 1'700'000'000'000'000ULL) : wall_(wallMicros) {}

    TimePoint now() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    std::uint64_t wallMicros() const override {
        std::lock_guard lock(mutex_);
        return wall_;
    }
    bool isRealTime() const override { return false; }

    void advance(Duration d) {
        std::lock_guard lock(mutex_);
        now_ += d;
        wall_ += static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(d).count());
    }

private:
    mutable std::mutex mutex_;
    TimePoint now_{std::chrono::hours(1000)};
    std::uint64_t wall_;
};

}  // namespace Fakes
