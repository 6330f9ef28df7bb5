#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Support/Clock.h"

namespace DidadivuHost {

// Where a pairing request waits for the user's decision. The waiting side
// (the poll queue) calls waitForPairingDecision; the standard-input reader
// calls respondToPairing with the request identifier (compared exactly).
class PairingDecisionWaiter {
public:
    static constexpr std::chrono::seconds defaultTimeout{30};

    explicit PairingDecisionWaiter(std::shared_ptr<Support::Clock> clock = Support::SystemClock::shared(),
                                   Support::Clock::Duration timeout = defaultTimeout);

    // Waits until a decision for `requestId` arrives or the time-out passes on
    // the clock (none then, even when a decision came at the last moment), or
    // cancelAll() ends the wait (none). One waiter per identifier.
    // `announce` runs (without the lock) once the request is registered, so a
    // decision given as soon as the request has been announced is never lost.
    std::optional<bool> waitForPairingDecision(const std::string& requestId,
                                               const std::function<void()>& announce = {});

    // Hands a decision to the request waiting under `requestId`; a second
    // decision before the waiter wakes replaces the first. False when no
    // request waits under that identifier.
    bool respondToPairing(const std::string& requestId, bool approve);

    // Ends every wait without a decision (the host is stopping) and makes
    // later waits end at once.
    void cancelAll();

    Support::Clock::Duration timeout() const { return timeout_; }

private:
    struct Waiter {
        std::optional<bool> decision;
        bool signalled = false;
    };

    std::shared_ptr<Support::Clock> clock_;
    Support::Clock::Duration timeout_;
    std::mutex mutex_;  // the pairing lock: guards waiters_ and cancelled_
    std::condition_variable changed_;
    std::map<std::string, std::shared_ptr<Waiter>> waiters_;
    bool cancelled_ = false;
};

}  // namespace DidadivuHost
