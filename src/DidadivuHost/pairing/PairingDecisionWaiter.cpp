/*
 * Blocks the asking thread until a decision, a connection event, a cancel or the time-out ends its
 * wait. Each wait has a record in waiters_, which the waiting thread shares: other threads mark
 * the record or set cancelled_ under mutex_, then notify changed_, and the waiting loop reads
 * those marks and removes its own record. Connection events and the cancel also leave state behind
 * in members, so a wait that starts after them returns without blocking.
 */
#include "DidadivuHost/pairing/PairingDecisionWaiter.h"

#include <algorithm>

namespace DidadivuHost::Pairing {

PairingDecisionWaiter::PairingDecisionWaiter(std::shared_ptr<Support::Clock> clock, Support::Clock::Duration timeout)
    : clock_(std::move(clock)), timeout_(timeout) {}

std::optional<PairingWaitEnd> PairingDecisionWaiter::connectionGoneLocked(std::uint64_t connection) const {
    // With currentConnection_ at 5, a wait of connection 4 ends as replaced even if 4 has also
    // closed, because this test comes first.
    if (connection < currentConnection_) return PairingWaitEnd::connectionReplaced;
    if (closedConnection_ == connection) return PairingWaitEnd::connectionClosed;
    return std::nullopt;
}

PairingWaitResult PairingDecisionWaiter::waitForDecision(const std::string& requestId, std::uint64_t connection,
                                                         const std::function<void()>& announce) {
    // Taken before the announcement, so the time announce needs counts against the time-out.
    const auto deadline = clock_->now() + timeout_;
    auto waiter = std::make_shared<Waiter>();
    waiter->connection = connection;
    std::unique_lock lock(mutex_);
    if (cancelled_) return {PairingWaitEnd::cancelled, std::nullopt};
    if (const auto gone = connectionGoneLocked(connection)) return {*gone, std::nullopt};
    waiters_[requestId] = waiter;
    if (announce) {
        // The mutex is not recursive: an announce that led to respondToPairing on this thread
        // would deadlock if the lock were kept. A decision given in this gap is found by the loop,
        // which tests the marks before it first sleeps.
        lock.unlock();
        announce();
        lock.lock();
    }

    PairingWaitEnd end = PairingWaitEnd::answered;
    for (;;) {
        if (waiter->signalled) break;
        if (cancelled_) {
            end = PairingWaitEnd::cancelled;
            break;
        }
        if (waiter->endedEarly) {
            end = *waiter->endedEarly;
            break;
        }
        const auto now = clock_->now();
        if (now >= deadline) {
            end = PairingWaitEnd::timedOut;
            break;
        }
        // A hand-moved clock is polled; the real one is slept on.
        auto slice = deadline - now;
        if (!clock_->isRealTime()) slice = std::min<Support::Clock::Duration>(slice, std::chrono::milliseconds(1));
        changed_.wait_for(lock, slice);
    }
    auto it = waiters_.find(requestId);
    // A later wait under the same identifier may have taken over the entry, so only this wait's
    // own record is erased.
    if (it != waiters_.end() && it->second == waiter) waiters_.erase(it);
    if (end != PairingWaitEnd::answered) return {end, std::nullopt};
    return {PairingWaitEnd::answered, waiter->decision};
}

bool PairingDecisionWaiter::respondToPairing(const std::string& requestId, bool approve) {
    {
        std::lock_guard lock(mutex_);
        auto it = waiters_.find(requestId);
        // A record ended early stays in the map until its thread wakes; a decision arriving in
        // between is refused.
        if (it == waiters_.end() || it->second->endedEarly) return false;
        it->second->decision = approve;
        it->second->signalled = true;
    }
    // All waits share one condition variable, so waking just one thread could wake the wrong
    // request.
    changed_.notify_all();
    return true;
}

// The caller holds mutex_ and must notify changed_ afterwards, or the marked waits sleep on.
void PairingDecisionWaiter::endWaitsLocked(const std::function<bool(const Waiter&)>& matches, PairingWaitEnd end) {
    for (auto& [id, waiter] : waiters_) {
        // A decision that came first is kept: the waiter judges it.
        if (!waiter->signalled && !waiter->endedEarly && matches(*waiter)) {
            waiter->endedEarly = end;
            rememberEndLocked(id, end);
        }
    }
}

void PairingDecisionWaiter::rememberEndLocked(const std::string& requestId, PairingWaitEnd end) {
    ended_.emplace_back(requestId, end);
    while (ended_.size() > endedMemory) ended_.pop_front();
}

std::optional<PairingWaitEnd> PairingDecisionWaiter::endedByConnection(const std::string& requestId) const {
    std::lock_guard lock(mutex_);
    // An identifier can be stored more than once; searching from the back returns its latest end.
    for (auto it = ended_.rbegin(); it != ended_.rend(); ++it) {
        if (it->first == requestId) return it->second;
    }
    return std::nullopt;
}

void PairingDecisionWaiter::noteEndedByConnection(const std::string& requestId, PairingWaitEnd end) {
    std::lock_guard lock(mutex_);
    rememberEndLocked(requestId, end);
}

void PairingDecisionWaiter::connectionReplaced(std::uint64_t current) {
    {
        std::lock_guard lock(mutex_);
        // Keeps the number from going back: a report of 4 after 5 leaves 5.
        currentConnection_ = std::max(currentConnection_, current);
        endWaitsLocked([current](const Waiter& w) { return w.connection < current; },
                       PairingWaitEnd::connectionReplaced);
    }
    changed_.notify_all();
}

void PairingDecisionWaiter::connectionClosed(std::uint64_t connection) {
    {
        std::lock_guard lock(mutex_);
        if (!closedConnection_ || *closedConnection_ < connection) closedConnection_ = connection;
        endWaitsLocked([connection](const Waiter& w) { return w.connection == connection; },
                       PairingWaitEnd::connectionClosed);
    }
    changed_.notify_all();
}

void PairingDecisionWaiter::cancelAll() {
    {
        std::lock_guard lock(mutex_);
        // No record is marked here, since each loop reads the flag itself; it is not set back, so
        // this object accepts no further waits.
        cancelled_ = true;
    }
    changed_.notify_all();
}

}  // namespace DidadivuHost::Pairing
