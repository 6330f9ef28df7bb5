/*
 * Calls Ghostpane::run inside the test process, with fakes for the display backend, the console,
 * the waits and the parent process id. The fixture builds the options and the environment, run()
 * goes through creation, reporting and the keep-alive loop, and the test then reads the recorded
 * calls, output, log lines and waits. The loop ends in one of two ways: the parent id changes, or
 * the stop watcher reports a stop at a chosen wait. A test must arrange one of them, or run()
 * would not return.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "Ghostpane/Ghostpane.h"
#include "fakes/FakeVirtualDisplayBackend.h"
#include "fakes/RecordingConsole.h"
#include "fakes/ScriptedStopWatcher.h"

namespace Ghostpane {
namespace {

using namespace std::chrono_literals;
using Fakes::FakeVirtualDisplayBackend;

class GhostpaneRun : public testing::Test {
protected:
    void SetUp() override {
        stateFile_ =
            std::filesystem::temp_directory_path() / ("ghostpane-run-" + std::to_string(::getpid()) + "-" +
                                                      testing::UnitTest::GetInstance()->current_test_info()->name());
        // A file left from before would hide a run that writes none.
        std::filesystem::remove(stateFile_);
        // By default the parent goes away at the third keep-alive check.
        stopWatcher_.onWait = [this](std::size_t) {
            // Counts 1000ms waits only, so the 300ms pauses and 500ms retry delays don't matter.
            // With waits of 300, 1000, 1000 and 1000 the count goes 0, 1, 2, 3 and the parent id
            // becomes 1 at the last. A negative count switches this off.
            if (keepAliveChecks_ >= 0 && stopWatcher_.waits.back() == 1000ms && ++keepAliveChecks_ >= 3) parent_ = 1;
        };
    }
    void TearDown() override { std::filesystem::remove(stateFile_); }

    // Puts the program name in front, as in argv, and the state file path at the end. The
    // arguments must be ones that parseArguments accepts, since its result is used directly.
    Options options(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "Ghostpane");
        arguments.insert(arguments.end(), {"--state-file", stateFile_.string()});
        return *parseArguments(arguments);
    }

    // The 4242 below is the parent id at the start and equals the initial parent_, so the parent
    // counts as present until a test changes parent_.
    int run(const Options& options, bool available = true) {
        RunEnvironment environment{
            console_,
            stopWatcher_,
            [this, available]() -> std::unique_ptr<VirtualDisplayBackend> {
                // A null backend is how run() learns that the display system is unavailable.
                if (!available) return nullptr;
                // The backend belongs to run() and is gone when it returns; the shared record
                // outlives it, so the test can still read the calls.
                return std::make_unique<FakeVirtualDisplayBackend>(record_);
            },
            [this] { return parent_; },
            4242,
            Timings{},
        };
        // Qualified, because the plain name would find this member function instead.
        return Ghostpane::run(options, environment);
    }

    // Keeps a missing file (nullopt) apart from an empty one (""), since the two stand for
    // different outcomes of a run.
    std::optional<std::string> stateFile() const {
        if (!std::filesystem::exists(stateFile_)) return std::nullopt;
        std::ifstream in(stateFile_, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::filesystem::path stateFile_;
    Fakes::RecordingConsole console_;
    Fakes::ScriptedStopWatcher stopWatcher_;
    std::shared_ptr<FakeVirtualDisplayBackend::Record> record_ = std::make_shared<FakeVirtualDisplayBackend::Record>();
    pid_t parent_ = 4242;
    int keepAliveChecks_ = 0;
};

TEST_F(GhostpaneRun, CreatesReportsAndRemovesWhenTheParentGoes) {
    // No --count is given, so the requested number stays 1 while the two sizes still make two
    // displays. That is why the log below says "2/1".
    const auto status = run(options({"--sizes", "1920x1080,2560x1440"}));
    EXPECT_EQ(status, 0);
    const std::vector<FakeVirtualDisplayBackend::Call> calls = {
        {1920, 1080, "Didadivu Virtual Display 0", 0},
        {2560, 1440, "Didadivu Virtual Display 1", 1},
    };
    EXPECT_EQ(record_->calls, calls);
    EXPECT_EQ(record_->staleRemovals, 1);
    EXPECT_EQ(console_.flushed, "VD_DISPLAY_ID:101\nVD_DISPLAY_ID:102\n");
    // Both identifier lines go out with a single flush.
    EXPECT_EQ(console_.flushes, 1);
    // The identifiers are separated by a line break, with none after the last.
    EXPECT_EQ(stateFile(), "101\n102");
    const std::vector<std::string> log = {
        "Ghostpane: creating 2 display(s) at 1920x1080, 2560x1440@60Hz",
        "Ghostpane: display 1 created with ID 101",
        "Ghostpane: display 2 created with ID 102",
        "Ghostpane: 2/1 display(s) ready, entering keep-alive loop",
        "Ghostpane: parent gone, exiting",
    };
    EXPECT_EQ(console_.errors, log);
    // One pause between the displays, then keep-alive checks every second.
    EXPECT_EQ(stopWatcher_.waits, (std::vector<std::chrono::milliseconds>{300ms, 1000ms, 1000ms, 1000ms}));
    EXPECT_TRUE(record_->live.empty());
    // One removal call takes both displays away.
    EXPECT_EQ(record_->removals, 1);
}

TEST_F(GhostpaneRun, AFailedDisplayIsRetriedOnceThenSkipped) {
    // The first display fails twice; the second succeeds on its retry; a zero
    // identifier counts as a failure.
    record_->results = {std::nullopt, std::nullopt, 0u, 7u, 8u};
    EXPECT_EQ(run(options({"--count", "3"})), 0);
    // The results are used up one per attempt: two failures for the first display, 0 and then 7
    // for the second, 8 for the third, so 2 + 2 + 1 calls.
    ASSERT_EQ(record_->calls.size(), 5u);
    // A retry repeats the same size, name and index.
    EXPECT_EQ(record_->calls[0], record_->calls[1]);
    EXPECT_EQ(record_->calls[2], record_->calls[3]);
    // The number in the name follows the position in the request, not the count of successes, so a
    // skipped display leaves a gap.
    EXPECT_EQ(record_->calls[4].name, "Didadivu Virtual Display 2");
    EXPECT_EQ(console_.flushed, "VD_DISPLAY_ID:7\nVD_DISPLAY_ID:8\n");
    EXPECT_EQ(stateFile(), "7\n8");
    const std::vector<std::string> log = {
        "Ghostpane: creating 3 display(s) at 1920x1080, 1920x1080, 1920x1080@60Hz",
        "Ghostpane: retrying display creation after 500ms",
        "Ghostpane: display 1 \u2014 creation failed",
        "Ghostpane: retrying display creation after 500ms",
        "Ghostpane: display 2 created with ID 7",
        "Ghostpane: display 3 created with ID 8",
        "Ghostpane: 2/3 display(s) ready, entering keep-alive loop",
        "Ghostpane: parent gone, exiting",
    };
    EXPECT_EQ(console_.errors, log);
    // The 300ms pause follows a failed display just as it follows a created one, and none comes
    // after the last display.
    EXPECT_EQ(stopWatcher_.waits,
              (std::vector<std::chrono::milliseconds>{500ms, 300ms, 500ms, 300ms, 1000ms, 1000ms, 1000ms}));
}

TEST_F(GhostpaneRun, NoDisplayCreatedStillWritesAnEmptyStateFileAndKeepsRunning) {
    // One failure for the first attempt and one for the retry of the single default display.
    record_->results = {std::nullopt, std::nullopt};
    EXPECT_EQ(run(options({})), 0);
    EXPECT_EQ(console_.flushed, "");
    // The output is flushed even when there is no identifier to report.
    EXPECT_EQ(console_.flushes, 1);
    EXPECT_EQ(stateFile(), "");
    EXPECT_EQ(console_.errors.at(3), "Ghostpane: 0/1 display(s) ready, entering keep-alive loop");
    EXPECT_EQ(console_.errors.back(), "Ghostpane: parent gone, exiting");
}

TEST_F(GhostpaneRun, UnavailableDisplaySystemExitsOneWithAnEmptyStateFile) {
    EXPECT_EQ(run(options({"--count", "2"}), false), 1);
    EXPECT_EQ(console_.flushed, "VD_ERROR:CGVirtualDisplay class not available\n");
    EXPECT_EQ(stateFile(), "");
    const std::vector<std::string> log = {
        "Ghostpane: creating 2 display(s) at 1920x1080, 1920x1080@60Hz",
        "Ghostpane: ERROR \u2014 CGVirtualDisplay private class not available",
    };
    EXPECT_EQ(console_.errors, log);
    // Neither a retry nor the keep-alive loop is entered.
    EXPECT_TRUE(stopWatcher_.waits.empty());
}

TEST_F(GhostpaneRun, StopInTheKeepAliveLoopRemovesTheDisplays) {
    keepAliveChecks_ = -1;  // the parent stays
    // Calls count from 0: call 0 is the pause between the displays and calls 1 to 4 are keep-alive
    // waits, so the stop comes at the fifth wait.
    stopWatcher_.stopAtCall = 4;
    EXPECT_EQ(run(options({"--count", "2"})), 0);
    EXPECT_EQ(stateFile(), "101\n102");
    EXPECT_EQ(stopWatcher_.waits.size(), 5u);
    // Unlike a vanished parent, a stop adds no line to the log.
    EXPECT_EQ(console_.errors.back(), "Ghostpane: 2/2 display(s) ready, entering keep-alive loop");
    EXPECT_TRUE(record_->live.empty());
    EXPECT_EQ(record_->removals, 1);
}

TEST_F(GhostpaneRun, StopDuringCreationRemovesWhatExistsAndReportsNothing) {
    keepAliveChecks_ = -1;
    // Stop during the pause after the first display, and during a retry delay.
    for (std::size_t stopAt : {0u, 1u}) {
        SCOPED_TRACE(stopAt);
        record_ = std::make_shared<FakeVirtualDisplayBackend::Record>();
        record_->results = {5u, std::nullopt};
        // Fresh fakes for each round; this also drops the hook from SetUp, so nothing but the stop
        // ends the run.
        stopWatcher_ = {};
        stopWatcher_.stopAtCall = stopAt;
        console_ = {};
        EXPECT_EQ(run(options({"--count", "3"})), 0);
        // Stopping at wait 0 falls in the pause after the first display, with one attempt made.
        // Stopping at wait 1 falls in the delay after the second display's failure, with two made.
        EXPECT_EQ(record_->calls.size(), stopAt + 1);
        EXPECT_TRUE(record_->live.empty());
        EXPECT_TRUE(record_->destroyed);
        EXPECT_EQ(console_.flushed, "");
        // No file at all, in contrast to the empty one written when no display could be made.
        EXPECT_FALSE(stateFile());
    }
}

TEST_F(GhostpaneRun, StaleDisplaysAreRemovedBeforeCreating) {
    record_->staleNames = {"Didadivu Virtual Display 0"};
    EXPECT_EQ(run(options({})), 0);
    // The removal is logged between the opening line and the first creation, which fixes the order
    // of the two steps.
    EXPECT_EQ(console_.errors.at(1), "Ghostpane: removed stale display \"Didadivu Virtual Display 0\"");
    EXPECT_EQ(console_.errors.at(2), "Ghostpane: display 1 created with ID 101");
}

TEST_F(GhostpaneRun, ParentCheckComparesWithTheStartParentNotWithOne) {
    // Adopted by a subreaper: the parent id changes but is not 1.
    stopWatcher_.onWait = [this](std::size_t call) {
        // Replaces the hook from SetUp, so the parent changes during the second wait. With a
        // single display there is no pause, and both waits belong to the keep-alive loop.
        if (call == 1) parent_ = 777;
    };
    EXPECT_EQ(run(options({})), 0);
    EXPECT_EQ(console_.errors.back(), "Ghostpane: parent gone, exiting");
    EXPECT_EQ(stopWatcher_.waits.size(), 2u);
}

}  // namespace
}  // namespace Ghostpane
