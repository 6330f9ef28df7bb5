#pragma once

#include <functional>

#include "Support/Clock.h"
#include "Support/SerialQueue.h"

namespace DidadivuHost::Session {

// Runs a job after a delay. The session passes one backed by a SerialQueue
// (whose clock decides when); tests pass one that keeps the jobs for the
// test to run.
using DelayedScheduler = std::function<void(Support::Clock::Duration delay, std::function<void()> job)>;

// A scheduler on `queue`; the queue must outlive every use of it.
inline DelayedScheduler schedulerOn(Support::SerialQueue& queue) {
    return [&queue](Support::Clock::Duration delay, std::function<void()> job) { queue.after(delay, std::move(job)); };
}

}  // namespace DidadivuHost::Session
