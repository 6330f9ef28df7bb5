#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

#include "Support/Clock.h"

namespace Fakes {

// A clock that only moves when a test says so.
class ManualClock final : public Support::Clock {
public:
    explicit ManualClock(std::uint64_t wallMicros = 1'700'000'000'000'000ULL) : wall_(wallMicros) {}

    TimePoint now() const override {
        std::lock_guard lock(mutex_);
        ++reads_[std::this_thread::get_id()];
        return now_;
    }
    std::uint64_t wallMicros() const override {
        std::lock_guard lock(mutex_);
        return wall_;
    }
    bool isRealTime() const override { return false; }

    // How often `thread` has read now(): a queue that waits for a deadline
    // on this clock reads it again and again.
    std::uint64_t readsBy(std::thread::id thread) const {
        std::lock_guard lock(mutex_);
        const auto found = reads_.find(thread);
        return found == reads_.end() ? 0 : found->second;
    }

    void advance(Duration d) {
        std::lock_guard lock(mutex_);
        now_ += d;
        wall_ += static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(d).count());
    }

private:
    mutable std::mutex mutex_;
    TimePoint now_{std::chrono::hours(1000)};
    std::uint64_t wall_;
    mutable std::map<std::thread::id, std::uint64_t> reads_;
};

}  // namespace Fakes
