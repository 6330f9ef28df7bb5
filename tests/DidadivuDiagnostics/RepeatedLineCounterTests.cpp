/*
 * Drives a RepeatedLineCounter through scripted scenarios, where each step moves a manual clock
 * and then makes one call. For each kind of line the counter lets a set number through, counts the
 * rest, and hands the counts over when their interval has passed, on demand, or when a connection
 * changes. The small builder functions turn a scenario into a readable list of steps, and one
 * parameterized test plays the list and checks what each call returns. Steps of a scenario share
 * one counter and one clock, so their order matters and each expectation depends on the steps
 * before it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DidadivuDiagnostics/RepeatedLineCounter.h"
#include "fakes/ManualClock.h"

using DidadivuDiagnostics::RepeatedLineCounter;
using namespace std::chrono_literals;

namespace {

using Counts = std::vector<RepeatedLineCounter::Count>;

// One step of a scenario: the clock moves on by `after`, then one call.
struct Step {
    // Selects the call to make, and with it which of the fields below are read. The default values
    // of the other fields let a builder give only what its call needs.
    enum class Op { admit, leaveOut, takeDue, takeAll, reset, beginConnection, endConnection } op;
    std::string kind = {};
    bool prints = false;  // admit
    // Compared as a vector, so the order of the kinds is checked as well as their numbers.
    Counts counts = {};   // takeDue, takeAll, beginConnection, endConnection
    // Added to the clock before the call, so it is the time since the previous step, not since the
    // start of the scenario.
    std::chrono::milliseconds after = 0ms;
    std::uint64_t generation = 0;  // beginConnection, endConnection
    std::uint64_t served = 0;      // beginConnection, endConnection: the generation served after the call
};

// Expects admit to return prints: true while the kind still has quota, false once the line is only
// counted.
Step admit(std::string kind, bool prints, std::chrono::milliseconds after = 0ms) {
    return {Step::Op::admit, std::move(kind), prints, {}, after};
}
// Has no expected result of its own; its effect shows in a later takeDue or takeAll.
Step leaveOut(std::string kind, std::chrono::milliseconds after = 0ms) {
    return {Step::Op::leaveOut, std::move(kind), false, {}, after};
}
// An empty list states that nothing is due yet, which is how the scenarios test the moment just
// before an interval ends.
Step takeDue(Counts counts, std::chrono::milliseconds after = 0ms) {
    return {Step::Op::takeDue, {}, false, std::move(counts), after};
}
Step takeAll(Counts counts, std::chrono::milliseconds after = 0ms) {
    return {Step::Op::takeAll, {}, false, std::move(counts), after};
}
Step reset() { return {Step::Op::reset}; }
// Here served can differ from generation: after generation 2, beginning generation 1 returns no
// counts and leaves 2 served.
Step beginConnection(std::uint64_t generation, Counts counts, std::uint64_t served) {
    return {Step::Op::beginConnection, {}, false, std::move(counts), 0ms, generation, served};
}
Step endConnection(std::uint64_t generation, Counts counts, std::uint64_t served) {
    return {Step::Op::endConnection, {}, false, std::move(counts), 0ms, generation, served};
}

// `admit` the same kind `n` times with the same expectation.
std::vector<Step> repeat(int n, const Step& step) { return std::vector<Step>(static_cast<std::size_t>(n), step); }

// One row of the table: a quota and the steps to play against a new counter.
struct Scenario {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    int linesPerKind;
    // Split into parts only so that lists made by repeat can stand beside lists written out. The
    // counter is not told where a part ends.
    std::vector<std::vector<Step>> parts;
};

class RepeatedLineCounterTable : public ::testing::TestWithParam<Scenario> {};

// Plays one scenario. The counter is built inside the test, so no count, quota or generation
// passes from one scenario to the next.
TEST_P(RepeatedLineCounterTable, PrintsTheFirstLinesOfAKindAndCountsTheRest) {
    const Scenario& scenario = GetParam();
    // Shared with the counter, so advancing it here changes the time the counter sees, without any
    // real waiting.
    auto clock = std::make_shared<Fakes::ManualClock>();
    RepeatedLineCounter counter(clock, scenario.linesPerKind, 5s);
    int index = 0;
    for (const auto& part : scenario.parts) {
        for (const Step& step : part) {
            // Numbered through all parts from 0, so a failure names the step's position in the
            // whole scenario.
            SCOPED_TRACE("step " + std::to_string(index++));
            // Must come before the call: in the first scenario, takeDue after 4999ms returns
            // nothing and after 1ms more returns the count of 4.
            clock->advance(step.after);
            switch (step.op) {
            case Step::Op::admit: EXPECT_EQ(counter.admit(step.kind), step.prints) << step.kind; break;
            case Step::Op::leaveOut: counter.leaveOut(step.kind); break;
            case Step::Op::takeDue: EXPECT_EQ(counter.takeDue(), step.counts); break;
            case Step::Op::takeAll: EXPECT_EQ(counter.takeAll(), step.counts); break;
            case Step::Op::reset: counter.reset(); break;
            case Step::Op::beginConnection:
                EXPECT_EQ(counter.beginConnection(step.generation), step.counts);
                // Read after the call, to show whether the counter moved to the new generation or
                // kept the one it had.
                EXPECT_EQ(counter.generation(), step.served);
                break;
            case Step::Op::endConnection:
                EXPECT_EQ(counter.endConnection(step.generation), step.counts);
                EXPECT_EQ(counter.generation(), step.served);
                break;
            }
        }
    }
}

// Times are easiest to follow as running totals. In the third scenario the first count is taken at
// 5 s, "a" is left out again at 6 s and 9 s, nothing is due at 10 s, and both are due at 11 s, 5 s
// after the first of them. With three kinds first left out at 0 s, 2 s and 4 s, the counts fall
// due at 5 s, 7 s and 9 s.
const Scenario scenarios[] = {
    {"quota_then_counted_and_due_after_the_interval",
     3,
     {repeat(3, admit("a", true)),
      repeat(4, admit("a", false)),
      {takeDue({}, 4999ms), takeDue({{"a", 4}}, 1ms), takeDue({})}}},
    {"each_kind_has_its_own_quota_and_count",
     1,
     {{admit("a", true), admit("b", true), admit("a", false), admit("b", false), admit("b", false),
       takeAll({{"a", 1}, {"b", 2}}), takeAll({})}}},
    {"the_interval_runs_from_the_first_line_left_out_since_the_last_count",
     1,
     {{admit("a", true), admit("a", false), takeDue({{"a", 1}}, 5s),
       // Left out again 1 s later: its count is due 5 s after that, not 4 s.
       admit("a", false, 1s), admit("a", false, 3s), takeDue({}, 1s), takeDue({{"a", 2}}, 1s)}}},
    {"a_count_taken_at_the_end_leaves_the_quota_used",
     2,
     {{admit("a", true), admit("a", true), admit("a", false), takeAll({{"a", 1}}), admit("a", false),
       takeAll({{"a", 1}})}}},
    {"a_reset_starts_a_new_connection_afresh",
     2,
     {{admit("a", true), admit("a", true), admit("a", false), reset(), takeAll({}), admit("a", true), admit("a", true),
       admit("a", false), takeAll({{"a", 1}})}}},
    {"left_out_repeats_count_without_using_the_quota",
     1,
     {{leaveOut("a"), leaveOut("a"), admit("a", true), admit("a", false), takeDue({}, 4s), takeDue({{"a", 3}}, 1s)}}},
    {"no_quota_counts_every_line", 0, {{admit("a", false), admit("a", false), takeAll({{"a", 2}})}}},
    {"due_counts_come_in_order_of_first_occurrence_and_only_when_due",
     0,
     {{admit("b", false), admit("a", false, 2s), admit("c", false, 2s), takeDue({{"b", 1}}, 1s),
       takeDue({{"a", 1}}, 2s), takeDue({{"c", 1}}, 2s)}}},
    {"a_newer_connection_hands_back_the_previous_counts_and_starts_afresh",
     1,
     {{beginConnection(1, {}, 1), admit("a", true), admit("a", false), admit("b", true), admit("b", false),
       beginConnection(3, {{"a", 1}, {"b", 1}}, 3), takeAll({}), admit("a", true), admit("a", false),
       takeAll({{"a", 1}})}}},
    {"the_connection_served_or_an_older_one_changes_nothing",
     1,
     {{beginConnection(2, {}, 2), admit("a", true), admit("a", false), beginConnection(2, {}, 2),
       beginConnection(1, {}, 2), admit("a", false), takeAll({{"a", 2}})}}},
    {"the_end_of_the_connection_served_hands_back_its_counts",
     1,
     {{beginConnection(1, {}, 1), admit("a", true), admit("a", false), endConnection(1, {{"a", 1}}, 1),
       endConnection(1, {}, 1), admit("a", false), endConnection(1, {{"a", 1}}, 1)}}},
    {"the_end_of_another_connection_hands_back_nothing",
     1,
     {{beginConnection(2, {}, 2), admit("a", true), admit("a", false), endConnection(1, {}, 2), endConnection(3, {}, 2),
       takeAll({{"a", 1}})}}},
};

INSTANTIATE_TEST_SUITE_P(Scenarios, RepeatedLineCounterTable, ::testing::ValuesIn(scenarios),
                         [](const auto& info) { return std::string(info.param.name); });

// Shows that memory for kinds is bounded: once maxKinds names are known, further new names are
// added to one shared count.
TEST(RepeatedLineCounterTest, KindsBeyondTheBoundShareOneCount) {
    auto clock = std::make_shared<Fakes::ManualClock>();
    RepeatedLineCounter counter(clock, 0, 5s);
    // The 10 names past the bound are each left out once, which gives the shared count its 10.
    for (std::size_t i = 0; i < RepeatedLineCounter::maxKinds + 10; ++i) counter.leaveOut("kind" + std::to_string(i));
    counter.leaveOut("kind0");  // a known kind keeps its own count
    const Counts counts = counter.takeAll();
    // One entry for each known kind, plus the shared one.
    ASSERT_EQ(counts.size(), RepeatedLineCounter::maxKinds + 1);
    // "kind0" was left out once in the loop and once after it, hence 2. It comes first as the
    // earliest kind seen, and the shared entry comes last.
    EXPECT_EQ(counts.front(), (RepeatedLineCounter::Count{"kind0", 2}));
    EXPECT_EQ(counts.back(), (RepeatedLineCounter::Count{std::string(RepeatedLineCounter::otherKind), 10}));
}

}  // namespace
