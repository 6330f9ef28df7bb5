/*
 * Checks what happens to the screen lock and the displays when a connection ends or begins. In the
 * fixture tests a shutdown report goes to the real DelayedDisconnectController, which puts a job
 * on a hand-run scheduler; the job calls back into a small session model, which asks
 * planDisconnectPower what to do and acts on a fake power control that counts the calls. The later
 * tests drive the plan, its execution, the display hold and the wake pulses directly. Due times
 * are reached by runUntil or a manual clock, so a delay can be checked to the millisecond without
 * sleeping through it.
 */
#include <atomic>

#include <gtest/gtest.h>

#include "DidadivuHost/common/HostPartsTestSupport.h"
#include "DidadivuHost/session/DelayedDisconnectController.h"
#include "DidadivuHost/session/DisconnectPowerActions.h"
#include "DidadivuHost/session/DisplayWakePulses.h"
#include "DidadivuHost/session/ScreenLockAndSleep.h"
#include "Support/SerialQueue.h"
#include "fakes/FakePowerControl.h"
#include "fakes/ManualClock.h"

namespace {

using namespace DidadivuHost;
using namespace std::chrono_literals;
namespace Power = DidadivuHost::Session::ScreenLockAndSleep;

// Keeps scheduled jobs with their due time for the test to run.
struct ManualScheduler {
    struct Entry {
        // Absolute time on the `now` scale, not the delay: a 400 ms job asked for at now = 400 ms
        // is stored as 800 ms.
        Support::Clock::Duration due;
        std::function<void()> job;
    };
    std::vector<Entry> entries;
    Support::Clock::Duration now{0};

    DidadivuHost::Session::DelayedScheduler scheduler() {
        // The returned function keeps a pointer to this object, so the ManualScheduler must
        // outlive whatever holds it and must stay in place.
        return [this](Support::Clock::Duration delay, std::function<void()> job) {
            entries.push_back({now + delay, std::move(job)});
        };
    }
    // Runs every job due by `time`, in due order.
    void runUntil(Support::Clock::Duration time) {
        // Set before any job runs, so a job that schedules another has its delay counted from
        // `time`, not from its own due time.
        now = time;
        // The sort is stable so that jobs with the same due time run in the order they were
        // scheduled.
        std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.due < b.due; });
        while (!entries.empty() && entries.front().due <= time) {
            // The job is moved out and its entry erased before the call, because the job may
            // schedule again and a push_back could otherwise move the entry while it runs.
            auto job = std::move(entries.front().job);
            entries.erase(entries.begin());
            job();
        }
    }
};

// A session stand-in: the parts of the disconnect that the controller drives,
// with the once-per-connection rule and the admission rule of the session.
struct SessionModel {
    explicit SessionModel(Fakes::FakePowerControl& power, DidadivuDiagnostics::EventLinePrinter& printer)
        : power(power), printer(printer) {}

    void connect(bool admit) {
        // A new number per connection is what lets a delayed job be recognised as belonging to an
        // earlier one.
        ++generation;
        handled = false;
        admitted = admit;
    }
    void handleClientInitiatedDisconnect(std::optional<bool> lock, std::optional<bool> sleep) {
        // Read before the flag is set; in the other order each call would look like a repeat and
        // nothing would ever be locked.
        const bool first = !handled;
        handled = true;
        // Counts repeats too, so a test can tell a call that came but did not lock from a call
        // that never came.
        ++cleanUps;
        // The second pair of wishes stays unset here, so a wish missing from the message falls to
        // the default, which is to lock and to sleep. `gate` stays true in these tests, which
        // leaves `admitted` to decide.
        const auto plan = Power::planDisconnectPower({lock, sleep, {}, {}}, first, admitted || !gate);
        // Lock first, then sleep, as DisconnectPowerActions does.
        if (plan.lockScreen) {
            const bool locked = Power::lockScreenImmediate(power, printer);
            // The lock's result is passed on because it shows up in the sleep line as
            // locked_separately.
            if (plan.sleepDisplays) Power::sleepDisplays(power, printer, locked);
        } else if (plan.sleepDisplays) {
            Power::sleepDisplays(power, printer, false);
        }
    }
    void hostInitiatedDisconnect() {
        handled = true;  // marked before anything is sent, so a fast peer close does not lock
        ++cleanUps;
    }

    Fakes::FakePowerControl& power;
    DidadivuDiagnostics::EventLinePrinter& printer;
    std::atomic<std::uint64_t> generation{0};
    bool handled = false;
    bool admitted = false;
    bool gate = true;
    int cleanUps = 0;
};

// Wires the controller to the model through three hooks: the current generation, the delayed
// disconnect, called with no wishes, and the clean-up for a transport shutdown, which is only
// counted.
class LifecycleTest : public ::testing::Test {
protected:
    LifecycleTest()
        : session_(power_, out_.printer()),
          controller_(DidadivuHost::Session::DelayedDisconnectController::Hooks{
                          [this] { return session_.generation.load(); },
                          [this](std::uint64_t) { session_.handleClientInitiatedDisconnect({}, {}); },
                          [this] { ++transportCleanUps_; }},
                      timer_.scheduler(), out_.printer()) {}

    // The declaration order matters: the session, the timer and the controller are built from
    // members above them, and the controller, whose hooks point into the fixture, is destroyed
    // first.
    HostPartsTest::PrintedLines out_;
    Fakes::FakePowerControl power_;
    SessionModel session_;
    ManualScheduler timer_;
    DidadivuHost::Session::DelayedDisconnectController controller_;
    int transportCleanUps_ = 0;
};

TEST_F(LifecycleTest, PeerCloseLocksAndSleepsOnceAfterTheDelay) {
    session_.connect(true);
    EXPECT_EQ(controller_.connectionShutdown("peer_shutdown", session_.generation),
              DidadivuHost::Session::DelayedDisconnectController::Action::delayedDisconnectScheduled);
    // One millisecond short of the 400 ms delay, so this and the next step pin the delay from both
    // sides.
    timer_.runUntil(399ms);
    EXPECT_EQ(power_.locks(), 0);
    timer_.runUntil(400ms);
    EXPECT_EQ(power_.locks(), 1);
    EXPECT_EQ(power_.sleeps(), 1);
    // A second report for the same connection only cleans up again.
    controller_.connectionShutdown("peer_shutdown", session_.generation);
    // The second report came at now = 400 ms, so its job is due at 800 ms and runs here. `handled`
    // is already true, so the plan is empty and only cleanUps rises to 2.
    timer_.runUntil(1s);
    EXPECT_EQ(power_.locks(), 1);
    EXPECT_EQ(session_.cleanUps, 2);
    EXPECT_EQ(out_.lines(),
              (std::vector<std::string>{
                  R"({"event":"didadivu_quic_shutdown","reason":"peer_shutdown"})",
                  R"({"event":"didadivu_screen_locked","status":"0"})",
                  R"({"event":"didadivu_display_slept","method":"displaysleepnow","locked_separately":"true"})",
                  R"({"event":"didadivu_quic_shutdown","reason":"peer_shutdown"})"}));
}

TEST_F(LifecycleTest, AReconnectWithinTheDelayIsNotTouched) {
    session_.connect(true);
    controller_.connectionShutdown("peer_shutdown", session_.generation);
    timer_.runUntil(200ms);
    // Raises the generation from 1 to 2 while the job for generation 1 is still waiting. The job
    // then finds another generation and never reaches the session, which is why cleanUps stays 0.
    session_.connect(true);
    timer_.runUntil(2s);
    EXPECT_EQ(power_.locks(), 0);
    EXPECT_EQ(power_.sleeps(), 0);
    EXPECT_EQ(session_.cleanUps, 0);
}

TEST_F(LifecycleTest, DisconnectMessageFirstDecidesAndTheDelayedCallOnlyCleansUp) {
    session_.connect(true);
    controller_.connectionShutdown("peer_shutdown", session_.generation);
    // Uses up the once-per-connection rule at 200 ms or earlier in the wait, with a plan that does
    // nothing. The delayed call has no wishes and would lock by default if it still counted as the
    // first.
    session_.handleClientInitiatedDisconnect(false, false);  // DISCONNECT with both wishes false
    timer_.runUntil(400ms);
    EXPECT_EQ(power_.locks(), 0);
    EXPECT_EQ(power_.sleeps(), 0);
    EXPECT_EQ(session_.cleanUps, 2);
}

TEST_F(LifecycleTest, HostInitiatedDisconnectAndUnadmittedPeersNeverLock) {
    session_.connect(true);
    session_.hostInitiatedDisconnect();
    controller_.connectionShutdown("peer_shutdown", session_.generation);
    timer_.runUntil(1s);
    EXPECT_EQ(power_.locks(), 0);

    // Clears `handled` again, so this time it is the missing admission alone, not the once-only
    // rule, that keeps the screen unlocked by the job due at 1.4 s.
    session_.connect(false);  // never passed the gate
    controller_.connectionShutdown("peer_shutdown", session_.generation);
    timer_.runUntil(2s);
    EXPECT_EQ(power_.locks(), 0);
    EXPECT_EQ(power_.sleeps(), 0);
}

TEST_F(LifecycleTest, TransportShutdownCleansUpAtOnceWithoutLocking) {
    session_.connect(true);
    EXPECT_EQ(controller_.connectionShutdown("transport_shutdown", session_.generation),
              DidadivuHost::Session::DelayedDisconnectController::Action::cleanedUp);
    EXPECT_EQ(transportCleanUps_, 1);
    // Nothing may be left waiting: a queued job would lock the screen later, as after a peer
    // close.
    EXPECT_TRUE(timer_.entries.empty());
    EXPECT_EQ(power_.locks(), 0);
}

TEST(DelayedDisconnectController, RunsOnASerialQueueWithAHandMovedClock) {
    auto clock = std::make_shared<Fakes::ManualClock>();
    Support::SerialQueue queue("test.disconnect", clock);
    HostPartsTest::PrintedLines out;
    // Atomic because the job runs from the queue while the test thread reads the count.
    std::atomic<int> calls{0};
    DidadivuHost::Session::DelayedDisconnectController controller({[] { return std::uint64_t{7}; },
                                                                   [&](std::uint64_t generation) {
                                                                       if (generation == 7) ++calls;
                                                                   },
                                                                   {}},
                                                                  DidadivuHost::Session::schedulerOn(queue),
                                                                  out.printer());
    controller.connectionShutdown("peer_shutdown", 7);
    // Once the queue has run everything handed to it so far, a job due
    // before the clock moved would have run.
    queue.sync([] {});
    EXPECT_EQ(calls.load(), 0);
    clock->advance(400ms);
    // Moving the clock only makes the job due; the queue still has to run it, so the test waits
    // for the count instead of reading it at once.
    EXPECT_TRUE(HostPartsTest::eventually([&] { return calls.load() == 1; }));
    // Stopped while the controller, the counter and the printer still exist: they are declared
    // after the queue and so are destroyed before it.
    queue.stop();
}

TEST(DisconnectPowerPlan, WishesAndRules) {
    struct Case {
        // The message's lock and sleep wishes come first, then a second pair used where the
        // message says nothing. With neither set the answer is yes: {false, unset, unset, unset}
        // gives no lock but still a sleep.
        Power::DisconnectWishes wishes;
        bool first;
        bool admittedOrUngated;
        Power::DisconnectPowerPlan plan;
    };
    const std::vector<Case> cases = {
        {{}, true, true, {true, true}},
        {{false, {}, {}, {}}, true, true, {false, true}},
        {{{}, false, {}, {}}, true, true, {true, false}},
        {{{}, {}, false, false}, true, true, {false, false}},
        {{true, true, false, false}, true, true, {true, true}},  // the message's wish wins
        {{}, false, true, {false, false}},                       // not the first call
        {{}, true, false, {false, false}},                       // never admitted
    };
    for (const auto& c : cases) EXPECT_EQ(Power::planDisconnectPower(c.wishes, c.first, c.admittedOrUngated), c.plan);
}

// A departure's plan carried out over the power control: lock first, then
// sleep, each with its line.
TEST(DisconnectPowerActions, LockAndSleepLines) {
    struct Case {
        // The status the fake lock reports; nullopt stands for having no lock tool. Only 0 counts
        // as locked: status 1 still prints its line, but the sleep line then says
        // locked_separately "false".
        std::optional<int> lockStatus;
        bool sleepFails;
        Power::DisconnectPowerPlan plan;
        std::vector<std::string> lines;
    };
    // Cut off before the value of locked_separately, so each case appends its own ending.
    const std::string slept = R"({"event":"didadivu_display_slept","method":"displaysleepnow","locked_separately":)";
    const std::string unavailable = "Display power management is not available: the X server has no DPMS";
    const std::vector<Case> cases = {
        {0, false, {true, true}, {R"({"event":"didadivu_screen_locked","status":"0"})", slept + "\"true\"}"}},
        {1, false, {true, true}, {R"({"event":"didadivu_screen_locked","status":"1"})", slept + "\"false\"}"}},
        {-1, false, {true, false}, {R"({"event":"didadivu_screen_locked","status":"-1"})"}},
        {std::nullopt, false, {true, true}, {slept + "\"false\"}"}},  // no lock tool: no line
        {0,
         true,
         {true, true},
         {R"({"event":"didadivu_screen_locked","status":"0"})",
          R"({"event":"didadivu_display_sleep_failed","level":"warning","message":")" + unavailable + "\"}"}},
        {std::nullopt,
         true,
         {true, true},
         {R"({"event":"didadivu_screen_lock_failed","level":"warning","message":")" + unavailable + "\"}"}},
        {0, false, {false, true}, {slept + "\"false\"}"}},
        {0, false, {false, false}, {}},
    };
    for (const auto& c : cases) {
        HostPartsTest::PrintedLines out;
        auto power = std::make_shared<Fakes::FakePowerControl>();
        power->setLockStatus(c.lockStatus);
        // A failing sleep is reported by what went before it: after a lock with status 0 it is a
        // display_sleep_failed line, but with no lock tool it is a screen_lock_failed line, since
        // neither step protected the screen.
        if (c.sleepFails)
            power->setSleepError(Platform::PowerControlError(Platform::PowerControlError::Kind::displayPowerUnavailable,
                                                             "the X server has no DPMS"));
        DidadivuHost::Session::DisconnectPowerActions actions({}, power, out.printer(), {});
        actions.carryOutDeparture({c.plan.lockScreen, c.plan.sleepDisplays});
        EXPECT_EQ(out.lines(), c.lines);
        // Counts attempts, not successes: it is 1 even when the lock reports 1, -1 or no tool.
        EXPECT_EQ(power->locks(), c.plan.lockScreen ? 1 : 0);
    }
}

// The hold taken out at a change of client is handed on to the next one; if
// another hold was taken meanwhile, the handed-on one ends, so one hold at
// most is ever kept and none is leaked.
TEST(DisconnectPowerActions, AHandedOnHoldIsKeptOnlyWhenNoOtherWasTakenMeanwhile) {
    HostPartsTest::PrintedLines out;
    auto power = std::make_shared<Fakes::FakePowerControl>();
    DidadivuHost::Session::DisconnectPowerActions actions({}, power, out.printer(), {});
    actions.beginConnection();
    actions.beginDisplayAssertion();  // one is held already
    EXPECT_EQ(power->holdsBegun(), 1);

    // Taking the hold out passes its ownership to the caller without ending it; it has to come
    // back through restoreDisplayAssertion or it would stay active.
    std::uint32_t hold = actions.takeDisplayAssertion();
    EXPECT_NE(hold, 0u);
    actions.restoreDisplayAssertion(hold);
    EXPECT_EQ(power->holdsBegun(), 1);
    EXPECT_EQ(power->activeHolds(), 1u);

    hold = actions.takeDisplayAssertion();
    // With the first hold taken out, the actions keep none, so this really begins a second one,
    // unlike the call right after beginConnection.
    actions.beginDisplayAssertion();  // another caller took one meanwhile
    EXPECT_EQ(power->activeHolds(), 2u);
    actions.restoreDisplayAssertion(hold);
    EXPECT_EQ(power->activeHolds(), 1u);

    actions.releaseDisplayAssertion();
    EXPECT_EQ(power->activeHolds(), 0u);
    // 0 means no hold, so restoring it and releasing afterwards must change nothing; holdsBegun
    // stays at the two real ones.
    actions.restoreDisplayAssertion(0);
    actions.releaseDisplayAssertion();
    EXPECT_EQ(power->activeHolds(), 0u);
    EXPECT_EQ(power->holdsBegun(), 2);
}

TEST(DisplayWakePulses, SixPulsesWhileTheSessionIsActive) {
    auto power = std::make_shared<Fakes::FakePowerControl>();
    ManualScheduler timer;
    std::atomic<bool> active{true};
    DidadivuHost::Session::DisplayWakePulses pulses(power, timer.scheduler(), [&] { return active.load(); });
    pulses.wakeDisplayForSessionStart();
    // All six pulses are queued up front rather than each scheduling the next, so stopping depends
    // on each job asking whether the session is still active.
    ASSERT_EQ(timer.entries.size(), 6u);
    timer.runUntil(0ms);
    EXPECT_EQ(power->wakes(), 1);
    timer.runUntil(1000ms);
    EXPECT_EQ(power->wakes(), 3);
    active = false;  // disconnected: later pulses do nothing
    // The three remaining jobs do run here, but find the session inactive and leave the count at
    // 3.
    timer.runUntil(3s);
    EXPECT_EQ(power->wakes(), 3);
}

TEST(DisplayWakePulses, AFailingDisplayIsIgnored) {
    auto power = std::make_shared<Fakes::FakePowerControl>();
    power->setWakeError(Platform::PowerControlError(Platform::PowerControlError::Kind::displayUnavailable, ""));
    ManualScheduler timer;
    DidadivuHost::Session::DisplayWakePulses pulses(power, timer.scheduler(), [] { return true; });
    pulses.wakeDisplayForSessionStart();
    EXPECT_NO_THROW(timer.runUntil(3s));
    // The fake counts failed wakes as well, so 6 shows that the first error neither escaped its
    // job nor cancelled the later pulses.
    EXPECT_EQ(power->wakes(), 6);
}

}  // namespace
