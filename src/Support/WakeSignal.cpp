/*
 * Passes one flag between threads: notify() sets it under the lock, and waitFor() reads and clears
 * it under the same lock.
 */
#include "Support/WakeSignal.h"

namespace Support {

void WakeSignal::notify() {
    {
        std::lock_guard lock(mutex_);
        pending_ = true;
    }
    changed_.notify_one();
}

bool WakeSignal::waitFor(std::chrono::steady_clock::duration timeout) {
    std::unique_lock lock(mutex_);
    // A zero or negative timeout only polls the flag.
    if (timeout > std::chrono::steady_clock::duration::zero())
        changed_.wait_for(lock, timeout, [this] { return pending_; });
    const bool notified = pending_;
    pending_ = false;
    return notified;
}

}  // namespace Support
