#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Support/Clock.h"

namespace Support {

// One worker thread that runs jobs one at a time in submission order.
// Delayed jobs run when the queue's clock passes their deadline, in deadline
// order (ties in submission order). A delayed job whose deadline has come
// runs before the jobs submitted at or after its deadline, as if it had been
// submitted then; so a sync() made once the clock passed a deadline waits for
// that job too. Destruction stops the worker after the job in progress; jobs
// not yet started are dropped.
class SerialQueue {
public:
    using Job = std::function<void()>;

    explicit SerialQueue(std::string label, std::shared_ptr<Clock> clock = SystemClock::shared());
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void async(Job job);
    void after(Clock::Duration delay, Job job);
    // Runs `job` once the queue's clock reaches `deadline` (at once when it
    // has passed). Use it for a deadline computed earlier: a delay measured
    // from a clock reading that has since moved on would push the job late.
    void at(Clock::TimePoint deadline, Job job);
    // Runs `job` on the worker and waits for it. Called on the worker itself it
    // runs the job at once.
    void sync(const Job& job);
    // Stops accepting work, drops pending jobs and joins the worker.
    void stop();

    bool isCurrent() const;
    const std::string& label() const { return label_; }

private:
    void run();

    std::string label_;
    std::shared_ptr<Clock> clock_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    // Every job carries the order of its submission: a delayed job that came
    // due at the moment a ready job was submitted runs first only when it
    // was submitted first.
    struct ReadyJob {
        Clock::TimePoint submittedAt;
        std::uint64_t order = 0;
        Job job;
    };
    struct DelayedJob {
        std::uint64_t order = 0;
        Job job;
    };
    std::deque<ReadyJob> ready_;
    std::multimap<Clock::TimePoint, DelayedJob> delayed_;  // by deadline
    std::uint64_t submitted_ = 0;
    bool stopping_ = false;
    std::thread::id workerId_;
    std::thread worker_;
};

}  // namespace Support
