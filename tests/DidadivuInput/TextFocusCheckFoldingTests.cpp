/*
 * Checks how TextFocusCheckFolding merges requests that come close together into one delayed
 * check, without real waiting. Each case replays timed requests against a manual clock, and the
 * scripted scheduler runs the delayed jobs as that clock advances. The folding object, the
 * scheduler and the check callback share the one clock, so the recorded times can be compared
 * exactly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <vector>

#include "DidadivuInput/TextFocusCheckFolding.h"
#include "fakes/ManualClock.h"

namespace DidadivuInput {
namespace {

using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;

// Keeps the scheduled jobs; the test moves the clock and runs what came due,
// in deadline order.
class ScriptedScheduler {
public:
    explicit ScriptedScheduler(std::shared_ptr<Fakes::ManualClock> clock) : clock_(std::move(clock)) {}

    TextFocusCheckFolding::Scheduler scheduler() {
        // The returned function holds a plain pointer to this object, which therefore has to
        // outlive whatever schedules through it.
        return [this](Support::Clock::Duration delay, std::function<void()> job) {
            jobs_.emplace(clock_->now() + delay, std::move(job));
        };
    }
    // Moves the clock to `to` after the start, one due job at a time.
    void runUntil(Support::Clock::TimePoint to) {
        // A job due exactly at the target time still runs. The first entry is looked up afresh
        // each round, so a job scheduled by another job runs in the same call if it is due by
        // then.
        while (!jobs_.empty() && jobs_.begin()->first <= to) {
            auto next = jobs_.begin();
            if (next->first > clock_->now()) clock_->advance(next->first - clock_->now());
            auto job = std::move(next->second);
            // Taken out before it runs, because the job may add entries to the map itself.
            jobs_.erase(next);
            job();
        }
        if (to > clock_->now()) clock_->advance(to - clock_->now());
    }
    std::size_t waiting() const { return jobs_.size(); }

private:
    std::shared_ptr<Fakes::ManualClock> clock_;
    // A multimap, so jobs with the same deadline are all kept, in the order they were scheduled.
    std::multimap<Support::Clock::TimePoint, std::function<void()>> jobs_;
};

struct Input {
    Ms at;
    std::uint64_t generation;
    int session;  // index into the sessions of the test
};
struct Ran {
    Ms at;
    std::uint64_t generation;
    int session;
    bool operator==(const Ran&) const = default;
};

void PrintTo(const Ran& ran, std::ostream* out) {
    *out << "{" << ran.at.count() << " ms, generation " << ran.generation << ", session " << ran.session << "}";
}

TEST(TextFocusCheckFolding, AFoldedCheckRunsTheDelayAfterTheLatestInput) {
    struct Case {
        const char* name;
        std::vector<Input> inputs;
        std::vector<Ran> checks;
    };
    // With the 80 ms delay, requests at 0, 50 and 100 ms give one check at 100 + 80 = 180 ms, for
    // the last session. A request from a lower generation changes neither the session nor the
    // deadline, so that check stays at 80 ms.
    const std::vector<Case> cases = {
        {"one release", {{0ms, 1, 0}}, {{80ms, 1, 0}}},
        {"a second release 50 ms later", {{0ms, 1, 0}, {50ms, 1, 1}}, {{130ms, 1, 1}}},
        {"three releases in a row", {{0ms, 1, 0}, {50ms, 1, 1}, {100ms, 1, 2}}, {{180ms, 1, 2}}},
        {"a release after the check ran", {{0ms, 1, 0}, {80ms, 1, 1}}, {{80ms, 1, 0}, {160ms, 1, 1}}},
        {"a newer connection takes the check over", {{0ms, 1, 0}, {50ms, 2, 1}}, {{130ms, 2, 1}}},
        {"an older connection's release is dropped", {{0ms, 2, 0}, {50ms, 1, 1}}, {{80ms, 2, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto clock = std::make_shared<Fakes::ManualClock>();
        const auto start = clock->now();
        ScriptedScheduler scheduler(clock);
        const std::vector<Support::Uuid> sessions = {Support::Uuid::random(), Support::Uuid::random(),
                                                     Support::Uuid::random()};
        std::vector<Ran> ran;
        TextFocusCheckFolding folding(clock, 80ms, scheduler.scheduler(),
                                      [&](const Support::Uuid& sessionID, std::uint64_t generation) {
                                          const auto index = std::find(sessions.begin(), sessions.end(), sessionID);
                                          ran.push_back({std::chrono::duration_cast<Ms>(clock->now() - start),
                                                         generation, static_cast<int>(index - sessions.begin())});
                                      });
        for (const Input& input : c.inputs) {
            // Due jobs run before the request is made, so in the case with a request at 80 ms the
            // first check has already run and the second follows at 160 ms.
            scheduler.runUntil(start + input.at);
            folding.request(input.generation, sessions[static_cast<std::size_t>(input.session)]);
        }
        // Far beyond the latest expected check at 180 ms, so a surplus check would show up in the
        // list.
        scheduler.runUntil(start + 1s);
        EXPECT_EQ(ran, c.checks);
        EXPECT_EQ(scheduler.waiting(), 0u);
    }
}

}  // namespace
}  // namespace DidadivuInput
