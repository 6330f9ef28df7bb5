#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Support/Clock.h"

namespace DidadivuHost::Pairing {

// How a wait for the user's decision ended.
enum class PairingWaitEnd {
    answered,            // a decision came in time
    timedOut,            // none came within the time-out
    cancelled,           // the host is stopping
    connectionReplaced,  // a newer connection took the asking one's place
    connectionClosed,    // the asking connection closed or went away
};

struct PairingWaitResult {
    PairingWaitEnd end = PairingWaitEnd::timedOut;
    std::optional<bool> decision;  // only when answered
};

// Where a pairing request waits for the user's decision. The waiting side
// (the poll queue) calls waitForDecision; the standard-input reader
// calls respondToPairing with the request identifier (compared exactly).
// Each wait belongs to the connection the request came on: the connection
// events (on the server's thread) end it early when that connection is
// replaced or closes, so the poll queue goes on at once.
class PairingDecisionWaiter {
public:
    static constexpr std::chrono::seconds defaultTimeout{30};

    explicit PairingDecisionWaiter(std::shared_ptr<Support::Clock> clock = Support::SystemClock::shared(),
                                   Support::Clock::Duration timeout = defaultTimeout);

    // Waits until a decision for `requestId` arrives, the time-out passes on
    // the clock (no decision then, even when one came at the last moment),
    // cancelAll() ends the wait, or the connection `connection` is replaced
    // or closes. One waiter per identifier. `announce` runs (without the
    // lock) once the request is registered, so a decision given as soon as
    // the request has been announced is never lost; it does not run when the
    // connection was already replaced or closed.
    PairingWaitResult waitForDecision(const std::string& requestId, std::uint64_t connection,
                                      const std::function<void()>& announce = {});

    // Hands a decision to the request waiting under `requestId`; a second
    // decision before the waiter wakes replaces the first. False when no
    // request waits under that identifier.
    bool respondToPairing(const std::string& requestId, bool approve);

    // The connection `current` became current: waits of older connections
    // end as replaced, now and for requests of them that come later.
    void connectionReplaced(std::uint64_t current);
    // The connection `connection` closed: its waits end as closed, now and
    // for requests of it that come later.
    void connectionClosed(std::uint64_t connection);

    // Ends every wait without a decision (the host is stopping) and makes
    // later waits end at once.
    void cancelAll();

    // How a recent request ended when its connection was replaced or closed
    // (the last `endedMemory` of them); none for any other.
    std::optional<PairingWaitEnd> endedByConnection(const std::string& requestId) const;
    // Notes that the request `requestId` ended with its connection (a
    // decision that came for a connection no longer current).
    void noteEndedByConnection(const std::string& requestId, PairingWaitEnd end);
    static constexpr std::size_t endedMemory = 32;

    Support::Clock::Duration timeout() const { return timeout_; }

private:
    struct Waiter {
        std::uint64_t connection = 0;
        std::optional<bool> decision;
        bool signalled = false;
        std::optional<PairingWaitEnd> endedEarly;
    };
    // Under mutex_: why a wait of `connection` cannot go on, if it cannot.
    std::optional<PairingWaitEnd> connectionGoneLocked(std::uint64_t connection) const;
    void endWaitsLocked(const std::function<bool(const Waiter&)>& matches, PairingWaitEnd end);
    void rememberEndLocked(const std::string& requestId, PairingWaitEnd end);

    std::shared_ptr<Support::Clock> clock_;
    Support::Clock::Duration timeout_;
    mutable std::mutex mutex_;  // the pairing lock: guards everything below
    std::condition_variable changed_;
    std::map<std::string, std::shared_ptr<Waiter>> waiters_;
    bool cancelled_ = false;
    std::uint64_t currentConnection_ = 0;                       // the newest connection reported current
    std::optional<std::uint64_t> closedConnection_;             // the newest connection reported closed
    std::deque<std::pair<std::string, PairingWaitEnd>> ended_;  // newest last, at most endedMemory
};

}  // namespace DidadivuHost::Pairing
