#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Support/SerialQueue.h"
#include "fakes/ManualClock.h"
#include "support/Eventually.h"

using namespace std::chrono_literals;

namespace {
using TestSupport::eventually;

// A clock that tests move by hand and that can watch its readers: it counts
// the readings made after `watchReads`, and `stepOnNextRead` moves it forward
// right after the next reading made on the calling thread, as time passes
// between a caller reading the clock and acting on what it read.
class ScriptedClock final : public Support::Clock {
public:
    TimePoint now() const override {
        std::lock_guard lock(mutex_);
        const TimePoint reading = now_;
        if (step_ && stepThread_ == std::this_thread::get_id()) {
            now_ += *step_;
            step_.reset();
        }
        ++reads_;
        return reading;
    }
    std::uint64_t wallMicros() const override { return 0; }
    bool isRealTime() const override { return false; }

    void advance(Duration d) {
        std::lock_guard lock(mutex_);
        now_ += d;
    }
    void stepOnNextRead(Duration d) {
        std::lock_guard lock(mutex_);
        step_ = d;
        stepThread_ = std::this_thread::get_id();
    }
    void watchReads() {
        std::lock_guard lock(mutex_);
        reads_ = 0;
    }
    std::uint64_t reads() const {
        std::lock_guard lock(mutex_);
        return reads_;
    }

private:
    mutable std::mutex mutex_;
    mutable TimePoint now_{std::chrono::hours(1000)};
    mutable std::optional<Duration> step_;
    std::thread::id stepThread_;
    mutable std::uint64_t reads_ = 0;
};
}  // namespace

TEST(SerialQueue, RunsJobsInOrderOneAtATime) {
    Support::SerialQueue queue("test.order");
    std::vector<int> seen;
    std::atomic<int> running{0};
    std::atomic<bool> overlap{false};
    for (int i = 0; i < 500; ++i) {
        queue.async([&, i] {
            if (running.fetch_add(1) != 0) overlap = true;
            seen.push_back(i);
            running.fetch_sub(1);
        });
    }
    queue.sync([] {});
    ASSERT_EQ(seen.size(), 500u);
    for (int i = 0; i < 500; ++i) EXPECT_EQ(seen[static_cast<std::size_t>(i)], i);
    EXPECT_FALSE(overlap);
}

TEST(SerialQueue, AfterWaitsForTheInjectedClock) {
    auto clock = std::make_shared<Fakes::ManualClock>();
    Support::SerialQueue queue("test.after", clock);
    std::mutex m;
    std::vector<int> seen;
    queue.after(200ms, [&] {
        std::lock_guard l(m);
        seen.push_back(2);
    });
    queue.after(100ms, [&] {
        std::lock_guard l(m);
        seen.push_back(1);
    });
    // A sync() runs after every job due when it was submitted, and only those.
    queue.sync([] {});
    {
        std::lock_guard l(m);
        EXPECT_TRUE(seen.empty());
    }
    clock->advance(150ms);
    queue.sync([] {});
    {
        std::lock_guard l(m);
        EXPECT_EQ(seen, std::vector<int>{1});
    }
    clock->advance(50ms);
    queue.sync([] {});
    {
        std::lock_guard l(m);
        EXPECT_EQ(seen, (std::vector<int>{1, 2}));
    }
}

// A deadline computed before the clock moved keeps its place: the job runs
// when the clock reaches it, not one step later.
TEST(SerialQueue, AtRunsOnAnAbsoluteDeadlineEvenWhenTheClockMovedFirst) {
    auto clock = std::make_shared<Fakes::ManualClock>();
    Support::SerialQueue queue("test.at", clock);
    std::mutex m;
    std::vector<int> seen;
    const auto start = clock->now();
    clock->advance(100ms);  // the clock reaches the deadline before the job is queued
    queue.at(start + 100ms, [&] {
        std::lock_guard l(m);
        seen.push_back(1);
    });
    queue.at(start + 150ms, [&] {
        std::lock_guard l(m);
        seen.push_back(2);
    });
    EXPECT_TRUE(eventually([&] {
        std::lock_guard l(m);
        return seen.size() == 1;
    }));
    queue.sync([] {});
    {
        std::lock_guard l(m);
        EXPECT_EQ(seen, std::vector<int>{1});
    }
    clock->advance(50ms);
    EXPECT_TRUE(eventually([&] {
        std::lock_guard l(m);
        return seen.size() == 2;
    }));
    {
        std::lock_guard l(m);
        EXPECT_EQ(seen, (std::vector<int>{1, 2}));
    }
}

// The deadline is kept as given, not turned into a delay from a reading of
// the clock: time that passes between such a reading and the queueing would
// push the job late by as much.
TEST(SerialQueue, AtKeepsTheDeadlineWhenTheClockMovesWhileQueueing) {
    auto clock = std::make_shared<ScriptedClock>();
    Support::SerialQueue queue("test.at.moving", clock);
    std::mutex m;
    std::vector<int> seen;
    const auto deadline = clock->now() + 100ms;
    clock->stepOnNextRead(60ms);
    queue.at(deadline, [&] {
        std::lock_guard l(m);
        seen.push_back(1);
    });
    clock->advance(deadline - clock->now());  // exactly at the deadline
    queue.sync([] {});
    std::lock_guard l(m);
    EXPECT_EQ(seen, std::vector<int>{1});
}

// A job that came due while the worker was busy runs before work submitted
// after its deadline, so a sync() once the clock has passed it waits for it;
// work submitted before the deadline still runs first.
TEST(SerialQueue, ADueJobRunsBeforeWorkSubmittedAfterItsDeadline) {
    auto clock = std::make_shared<Fakes::ManualClock>();
    Support::SerialQueue queue("test.due", clock);
    std::mutex m;
    std::vector<std::string> seen;
    auto record = [&](std::string name) {
        return [&, name] {
            std::lock_guard l(m);
            seen.push_back(name);
        };
    };
    std::atomic<bool> blockerStarted{false};
    std::atomic<bool> release{false};
    queue.async([&] {
        blockerStarted = true;
        while (!release) std::this_thread::sleep_for(1ms);
    });
    ASSERT_TRUE(eventually([&] { return blockerStarted.load(); }));
    queue.after(400ms, record("due"));
    queue.after(900ms, record("later"));
    queue.async(record("before deadline"));
    queue.after(0ms, record("due now"));  // after the job submitted before it
    clock->advance(400ms);
    queue.async(record("at deadline"));
    clock->advance(100ms);
    queue.async(record("after deadline"));
    release = true;
    queue.sync(record("sync"));
    std::lock_guard l(m);
    EXPECT_EQ(seen,
              (std::vector<std::string>{"before deadline", "due now", "due", "at deadline", "after deadline", "sync"}));
}

TEST(SerialQueue, SyncOnTheWorkerRunsInlineAndPropagatesExceptions) {
    Support::SerialQueue queue("test.sync");
    bool inner = false;
    queue.sync([&] { queue.sync([&] { inner = true; }); });
    EXPECT_TRUE(inner);
    EXPECT_THROW(queue.sync([] { throw std::runtime_error("boom"); }), std::runtime_error);
    queue.sync([] {});  // still alive
}

TEST(SerialQueue, DestructionDropsPendingWorkWithoutHanging) {
    std::atomic<int> ran{0};
    {
        Support::SerialQueue queue("test.stop");
        std::atomic<bool> started{false};
        queue.after(std::chrono::hours(1), [&] { ran++; });
        // The job in progress ends only once destruction has begun: from
        // then on the queue refuses work, and a refused job is destroyed at once.
        queue.async([&] {
            started = true;
            for (;;) {
                auto token = std::make_shared<int>(0);
                std::weak_ptr<int> watch = token;
                queue.async([token = std::move(token)] {});
                if (watch.expired()) break;
                std::this_thread::sleep_for(1ms);
            }
            ran++;
        });
        for (int i = 0; i < 100; ++i) queue.async([&] { ran++; });
        ASSERT_TRUE(eventually([&] { return started.load(); }));
    }
    EXPECT_EQ(ran.load(), 1) << "the job in progress ends, the rest is dropped";
    Support::SerialQueue queue("test.stop2");
    queue.stop();
    queue.async([&] { ran = -1000; });
    queue.sync([&] { ran = -1000; });
    EXPECT_GE(ran.load(), 0);
}

TEST(SerialQueue, StopFromInsideAJobDoesNotDeadlock) {
    auto queue = std::make_unique<Support::SerialQueue>("test.selfstop");
    std::atomic<bool> done{false};
    queue->async([&] {
        queue->stop();
        done = true;
    });
    EXPECT_TRUE(eventually([&] { return done.load(); }));
    queue.reset();
}

TEST(SerialQueue, SyncReturnsWhenTheQueueStopsBeforeTheJobRuns) {
    auto clock = std::make_shared<ScriptedClock>();
    Support::SerialQueue queue("test.syncstop", clock);
    std::atomic<bool> blockerStarted{false};
    std::atomic<bool> release{false};
    queue.async([&] {
        blockerStarted = true;
        while (!release) std::this_thread::sleep_for(1ms);
    });
    ASSERT_TRUE(eventually([&] { return blockerStarted.load(); }));
    std::atomic<bool> ran{false};
    std::atomic<bool> returned{false};
    // The busy worker reads no clock: the next reading is the sync job's,
    // taken while it is queued.
    clock->watchReads();
    std::thread waiter([&] {
        queue.sync([&] { ran = true; });
        returned = true;
    });
    ASSERT_TRUE(eventually([&] { return clock->reads() > 0; }));
    std::thread stopper([&] { queue.stop(); });
    // The blocker may end only once the stop has begun: from then on the
    // queue refuses work, and a refused job is destroyed at once.
    auto refused = [&] {
        auto token = std::make_shared<int>(0);
        std::weak_ptr<int> watch = token;
        queue.async([token = std::move(token)] {});
        return watch.expired();
    };
    EXPECT_TRUE(eventually(refused));
    release = true;
    stopper.join();
    EXPECT_TRUE(eventually([&] { return returned.load(); }));
    waiter.join();
    EXPECT_FALSE(ran);
}
