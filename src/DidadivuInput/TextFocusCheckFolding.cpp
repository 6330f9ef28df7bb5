/*
 * Keeps at most one pending check behind a mutex. The first request schedules a job, and later
 * ones only move its due time. When the job wakes too early it schedules itself again for the
 * remainder: with a delay of 200 ms and requests at 0 and 150, it wakes at 200 and waits another
 * 150.
 */
#include "DidadivuInput/TextFocusCheckFolding.h"

#include <utility>

namespace DidadivuInput {

TextFocusCheckFolding::TextFocusCheckFolding(std::shared_ptr<Support::Clock> clock, Support::Clock::Duration delay,
                                             Scheduler schedule, Check check)
    : clock_(std::move(clock)), delay_(delay), schedule_(std::move(schedule)), check_(std::move(check)) {}

void TextFocusCheckFolding::request(std::uint64_t generation, const Support::Uuid& sessionID) {
    const Support::Clock::TimePoint dueAt = clock_->now() + delay_;
    {
        std::lock_guard lock(mutex_);
        if (pending_) {
            // The waiting check stands for this input too; it runs only once
            // this input's delay has passed.
            if (pending_->generation > generation) return;
            *pending_ = Pending{generation, sessionID, dueAt};
            return;
        }
        pending_ = Pending{generation, sessionID, dueAt};
    }
    // Scheduled after the lock is released, since the job takes the same mutex.
    schedule_(delay_, [this] { runWhenDue(); });
}

void TextFocusCheckFolding::runWhenDue() {
    Pending due;
    Support::Clock::Duration wait{};
    {
        std::lock_guard lock(mutex_);
        if (!pending_) return;
        const Support::Clock::TimePoint now = clock_->now();
        if (now < pending_->dueAt) {
            wait = pending_->dueAt - now;
        } else {
            due = std::move(*pending_);
            // Cleared before the check runs, so a request arriving meanwhile schedules a new one.
            pending_.reset();
        }
    }
    if (wait > Support::Clock::Duration::zero()) {
        schedule_(wait, [this] { runWhenDue(); });
        return;
    }
    check_(due.sessionID, due.generation);
}

}  // namespace DidadivuInput
