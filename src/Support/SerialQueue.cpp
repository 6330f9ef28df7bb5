/*
 * Runs jobs on one worker thread, fed from a first-in, first-out list of ready jobs and a map of
 * delayed jobs sorted by deadline. Callers add jobs under mutex_ and signal wake_; run() picks the
 * next job under the same mutex but calls it unlocked, so a job can submit more work. stop() sets
 * stopping_, which makes later submissions silently vanish, then ends the worker and discards what
 * is left.
 */
#include "Support/SerialQueue.h"

#include <future>

namespace Support {

SerialQueue::SerialQueue(std::string label, std::shared_ptr<Clock> clock)
    : label_(std::move(label)), clock_(std::move(clock)) {
    worker_ = std::thread([this] { run(); });
    std::lock_guard lock(mutex_);
    // Kept apart from worker_, whose own id is cleared by join() or detach().
    workerId_ = worker_.get_id();
}

SerialQueue::~SerialQueue() { stop(); }

void SerialQueue::async(Job job) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        // The time and order let run() rank this job against the delayed ones.
        ready_.push_back({clock_->now(), ++submitted_, std::move(job)});
    }
    wake_.notify_one();
}

void SerialQueue::after(Clock::Duration delay, Job job) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        delayed_.emplace(clock_->now() + delay, DelayedJob{++submitted_, std::move(job)});
    }
    wake_.notify_one();
}

void SerialQueue::at(Clock::TimePoint deadline, Job job) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        delayed_.emplace(deadline, DelayedJob{++submitted_, std::move(job)});
    }
    wake_.notify_one();
}

void SerialQueue::sync(const Job& job) {
    // Queueing here would deadlock: the worker would wait for a job that only it can run.
    if (isCurrent()) {
        job();
        return;
    }
    // The promise belongs to the queued job: when the queue stops before the
    // job runs, dropping the job breaks the promise and wakes the caller.
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    // `job` can be captured by reference because sync() does not return before it has run or been
    // dropped. Moving `done` in leaves the queued job as the promise's only owner.
    Job wrapped = [done = std::move(done), &job] {
        try {
            job();
            done->set_value();
        } catch (...) {
            // Hands the exception to the caller through future.get() instead of letting it escape
            // on the worker thread.
            done->set_exception(std::current_exception());
        }
    };
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        ready_.push_back({clock_->now(), ++submitted_, std::move(wrapped)});
    }
    wake_.notify_one();
    try {
        future.get();
    } catch (const std::future_error&) {
        // The queue stopped before the job ran.
    }
}

void SerialQueue::stop() {
    {
        std::lock_guard lock(mutex_);
        // A repeated call, such as the destructor's after an explicit stop(), ends here.
        if (stopping_ && !worker_.joinable()) return;
        stopping_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) {
        // True when a job calls stop(); a thread cannot join itself.
        if (std::this_thread::get_id() == worker_.get_id()) {
            worker_.detach();
        } else {
            worker_.join();
        }
    }
    std::deque<ReadyJob> ready;
    std::multimap<Clock::TimePoint, DelayedJob> delayed;
    {
        std::lock_guard lock(mutex_);
        // A captured object's destructor may call back into the queue, which would deadlock if it
        // ran under mutex_.
        ready.swap(ready_);
        delayed.swap(delayed_);
    }
    // Jobs (and what they captured) are destroyed outside the lock.
}

bool SerialQueue::isCurrent() const {
    std::lock_guard lock(mutex_);
    return std::this_thread::get_id() == workerId_;
}

void SerialQueue::run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (ready_.empty() && delayed_.empty()) {
            wake_.wait(lock);
            continue;
        }
        Job job;
        bool taken = false;
        if (!delayed_.empty()) {
            const auto now = clock_->now();
            auto first = delayed_.begin();
            // A job that came due before the oldest ready job was submitted
            // (or at that moment, when it was submitted first) runs first.
            const bool dueFirst =
                ready_.empty() || first->first < ready_.front().submittedAt ||
                (first->first == ready_.front().submittedAt && first->second.order < ready_.front().order);
            // With a delayed job due at 100 and the clock at 130, a ready job submitted at 120
            // goes second, but one submitted at 90 goes first.
            if (first->first <= now && dueFirst) {
                job = std::move(first->second.job);
                delayed_.erase(first);
                taken = true;
            } else if (ready_.empty()) {
                auto wait = first->first - now;
                // Moving a clock by hand does not signal wake_, so the time is read again after at
                // most 1 ms.
                if (!clock_->isRealTime()) wait = std::min<Clock::Duration>(wait, std::chrono::milliseconds(1));
                wake_.wait_for(lock, wait);
                continue;
            }
        }
        if (!taken) {
            job = std::move(ready_.front().job);
            ready_.pop_front();
        }
        lock.unlock();
        job();
        // Destroys the job's captures while the mutex is free, before the next job is picked.
        job = nullptr;
        lock.lock();
    }
}

}  // namespace Support
