/*
 * Keeps a sliding window of the times at which requests ended unanswered: noteUnanswered() fills
 * it, refuseRequest() counts a refusal while it is full, and takeRefusedCount() hands that count
 * over and zeroes it.
 */
#include "DidadivuHost/pairing/UnansweredRequestBudget.h"

#include <algorithm>
#include <utility>

namespace DidadivuHost::Pairing {

UnansweredRequestBudget::UnansweredRequestBudget(std::shared_ptr<Support::Clock> clock, std::size_t budget,
                                                 Support::Clock::Duration window)
    : clock_(std::move(clock)), budget_(std::max<std::size_t>(budget, 1)), window_(window) {}

std::optional<Support::Clock::Duration> UnansweredRequestBudget::spentForLocked(Support::Clock::TimePoint now) const {
    if (ends_.size() < budget_) return std::nullopt;
    // With a budget of 5, a window of 60 s and ends at 0, 10, 20, 30 and 40 s, a call at 45 s
    // returns 15 s and one at 60 s returns none.
    const auto until = ends_.front() + window_;
    if (until <= now) return std::nullopt;
    return until - now;
}

void UnansweredRequestBudget::noteUnanswered() {
    const auto now = clock_->now();
    std::lock_guard lock(mutex_);
    while (!ends_.empty() && ends_.front() + window_ <= now) ends_.pop_front();
    ends_.push_back(now);
    while (ends_.size() > budget_) ends_.pop_front();
}

std::optional<Support::Clock::Duration> UnansweredRequestBudget::refuseRequest() {
    const auto now = clock_->now();
    std::lock_guard lock(mutex_);
    const auto spentFor = spentForLocked(now);
    if (spentFor) ++refused_;
    return spentFor;
}

std::optional<std::size_t> UnansweredRequestBudget::takeRefusedCount(bool hostStopping) {
    const auto now = clock_->now();
    std::lock_guard lock(mutex_);
    if (refused_ == 0) return std::nullopt;
    // While the budget is still spent the count may grow, so it is held back unless the host is
    // stopping.
    if (!hostStopping && spentForLocked(now)) return std::nullopt;
    return std::exchange(refused_, 0);
}

}  // namespace DidadivuHost::Pairing
