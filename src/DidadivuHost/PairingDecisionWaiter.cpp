/*
 * Lets one thread block until another hands it a yes or no for a request identifier. Each wait
 * registers a shared entry in a map; the answering side fills that entry under the mutex and wakes
 * the sleepers, which check their own entry again. The cancel flag is not cleared here, so it ends
 * present and later waits alike.
 */
#include "DidadivuHost/PairingDecisionWaiter.h"

#include <algorithm>

namespace DidadivuHost {

PairingDecisionWaiter::PairingDecisionWaiter(std::shared_ptr<Support::Clock> clock, Support::Clock::Duration timeout)
    : clock_(std::move(clock)), timeout_(timeout) {}

std::optional<bool> PairingDecisionWaiter::waitForPairingDecision(const std::string& requestId,
                                                                  const std::function<void()>& announce) {
    // Fixed before announce runs, so time spent announcing counts against the time-out.
    const auto deadline = clock_->now() + timeout_;
    auto waiter = std::make_shared<Waiter>();
    std::unique_lock lock(mutex_);
    if (cancelled_) return std::nullopt;
    waiters_[requestId] = waiter;
    if (announce) {
        lock.unlock();
        announce();
        lock.lock();
    }

    bool timedOut = false;
    while (!waiter->signalled && !cancelled_) {
        const auto now = clock_->now();
        if (now >= deadline) {
            timedOut = true;
            break;
        }
        // A hand-moved clock is polled; the real one is slept on.
        auto slice = deadline - now;
        if (!clock_->isRealTime()) slice = std::min<Support::Clock::Duration>(slice, std::chrono::milliseconds(1));
        changed_.wait_for(lock, slice);
    }
    auto it = waiters_.find(requestId);
    // Another wait under the same identifier may have replaced the entry by now; only this wait's
    // own is removed.
    if (it != waiters_.end() && it->second == waiter) waiters_.erase(it);
    // A decision already handed over is returned even when cancelAll ran as well.
    if (timedOut || !waiter->signalled) return std::nullopt;
    return waiter->decision;
}

bool PairingDecisionWaiter::respondToPairing(const std::string& requestId, bool approve) {
    {
        std::lock_guard lock(mutex_);
        auto it = waiters_.find(requestId);
        if (it == waiters_.end()) return false;
        it->second->decision = approve;
        it->second->signalled = true;
    }
    // The waits share one condition variable, so notify_one could wake a different request's wait
    // and leave this one asleep.
    changed_.notify_all();
    return true;
}

void PairingDecisionWaiter::cancelAll() {
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
    }
    changed_.notify_all();
}

}  // namespace DidadivuHost
