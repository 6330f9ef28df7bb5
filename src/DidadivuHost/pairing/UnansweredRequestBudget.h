#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "Support/Clock.h"

namespace DidadivuHost::Pairing {

// How many pairing requests may be put before the user and end without the
// user's answer (their connection closed or was replaced, or they timed
// out), counted across all addresses. Once `budget` of them ended within the
// last `window`, requests are refused without asking until the oldest of
// those is `window` old; so at most `budget` such requests reach the user in
// any `window`, however many addresses ask. Requests the user answered
// (approved or rejected) and refusals without asking use none of it.
//
// A stretch of time in which the budget is spent is a spell: the refusals of
// a spell are counted, and the count is taken once, after the spell is over
// (or when the host stops), so one line can tell it.
//
// Thread-safe; memory is bounded by `budget`.
class UnansweredRequestBudget {
public:
    // Five unanswered requests a minute: a user pairing a phone leaves at
    // most one or two unanswered (its address then cools down for 30 s), and a
    // stranger with many addresses puts at most five alerts a minute before
    // the user.
    static constexpr std::size_t defaultBudget = 5;
    static constexpr std::chrono::seconds defaultWindow{60};

    explicit UnansweredRequestBudget(std::shared_ptr<Support::Clock> clock, std::size_t budget = defaultBudget,
                                     Support::Clock::Duration window = defaultWindow);

    // A request the user was asked about ended without the user's answer.
    void noteUnanswered();
    // Whether a request now is to be refused without asking: if so, counts
    // the refusal and returns how long the budget stays spent (more than
    // zero); none when the request may be asked about.
    std::optional<Support::Clock::Duration> refuseRequest();
    // The number of requests refused in the last spell, once that spell is
    // over (any time when `hostStopping`); none when there is nothing to tell.
    std::optional<std::size_t> takeRefusedCount(bool hostStopping = false);

    std::size_t budget() const { return budget_; }
    Support::Clock::Duration window() const { return window_; }

private:
    // Under mutex_: how long the budget stays spent from `now`; none when it
    // is not spent.
    std::optional<Support::Clock::Duration> spentForLocked(Support::Clock::TimePoint now) const;

    const std::shared_ptr<Support::Clock> clock_;
    const std::size_t budget_;
    const Support::Clock::Duration window_;
    mutable std::mutex mutex_;
    std::deque<Support::Clock::TimePoint> ends_;  // the last unanswered ends, oldest first, at most budget_
    std::size_t refused_ = 0;                     // refusals of the spell not yet told
};

}  // namespace DidadivuHost::Pairing
