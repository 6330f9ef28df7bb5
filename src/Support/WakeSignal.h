#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace Support {

// Wakes one waiting thread when work was queued for it. A notify while
// nobody waits is kept until the next wait, which then returns at once: a
// notify made between the waiter's "nothing to do" and its wait is never
// lost. Several notifies before a wait count as one.
class WakeSignal {
public:
    // Any thread; never blocks for long (takes the signal's own lock only).
    void notify();
    // Waits until notified or `timeout` has passed, whichever is first, and
    // clears the notification. True when notified.
    bool waitFor(std::chrono::steady_clock::duration timeout);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool pending_ = false;
};

}  // namespace Support
