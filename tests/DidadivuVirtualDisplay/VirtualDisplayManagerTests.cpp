/*
 * Exercises VirtualDisplayManager with real child processes but no display server: a shell script
 * written for the test plays Ghostpane. A test builds the fake, hands its script and state folder
 * to the manager, and asks for displays; the script answers by writing identifiers to the state
 * file. What the manager did is then read back from the files in which the script records its
 * starts, arguments and terminations. The script runs in its own process, so effects that may come
 * late are polled with eventually. The fake is declared before the manager, so the script and its
 * folder outlive the manager that uses them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "DidadivuVirtualDisplay/VirtualDisplayManager.h"
#include "VirtualDisplayTestSupport.h"
#include "fakes/ManualClock.h"

using namespace DidadivuVirtualDisplay;
using namespace VirtualDisplayTesting;
using namespace std::chrono_literals;

namespace {

using Error = VirtualDisplayManagerError;

// Leaves clock, sleeper and timeoutBase at their defaults, so a test runs in real time unless it
// changes the options before building its manager.
VirtualDisplayManagerOptions optionsFor(const FakeGhostpane& fake) {
    VirtualDisplayManagerOptions options;
    options.helperPath = fake.script();
    options.stateFolder = fake.stateFolder();
    return options;
}

// Runs `body` and returns the manager error it throws.
template <typename Body>
std::optional<Error> errorOf(Body&& body) {
    // Other exception types pass through and fail the test. A body that returns normally gives
    // nullopt, which never equals an expected error, so a missing throw is noticed as well.
    try {
        body();
    } catch (const Error& error) {
        return error;
    }
    return std::nullopt;
}

TEST(VirtualDisplayManagerError, DescriptionsAreTheUserFacingTexts) {
    EXPECT_STREQ(Error::creationFailed(2, 1).what(), "Virtual display creation failed: expected 2, created 1");
    EXPECT_STREQ(Error::helperTerminated(1).what(), "Ghostpane terminated unexpectedly (status 1)");
    EXPECT_STREQ(Error::helperTerminated(-1).what(), "Ghostpane terminated unexpectedly (status -1)");
    EXPECT_STREQ(Error::helperNotFound().what(), "Ghostpane executable not found");
    EXPECT_STREQ(Error::timeout().what(), "Timed out waiting for virtual display creation");
    // Equality includes the status, not just the kind of error; the tests below rely on this when
    // they compare whole errors.
    EXPECT_EQ(Error::helperTerminated(1), Error::helperTerminated(1));
    EXPECT_FALSE(Error::helperTerminated(1) == Error::helperTerminated(2));
    EXPECT_EQ(Error::timeout().localizedDescription(), "Timed out waiting for virtual display creation");
}

TEST(VirtualDisplaySize, RaisesValuesBelowOne) {
    // Both sides are raised separately, so 0 and -5 each become 1.
    EXPECT_EQ(VirtualDisplaySize(0, -5), VirtualDisplaySize(1, 1));
    EXPECT_EQ(VirtualDisplaySize(1512, 982).text(), "1512x982");
}

TEST(VirtualDisplayManager, StartsGhostpaneWithExactArgumentsAndReadsItsIdentifiers) {
    // The doubled backslash puts a literal \n into the script, which its printf turns into a line
    // break. The three contents cover a last line without a break, one with a break, and a surplus
    // third identifier.
    for (const char* content : {"12\\n34", "12\\n34\\n", "12\\n34\\n56"}) {
        SCOPED_TRACE(content);
        FakeGhostpane fake(std::string("write_state '") + content + "'\n" + FakeGhostpane::stayAlive);
        VirtualDisplayManager manager(optionsFor(fake));

        // Two displays are asked for, so 12 and 34 are returned and a 56 behind them is left out.
        const auto ids = manager.createVirtualDisplays({{1920, 1080}, {1512, 982}});
        EXPECT_EQ(ids, (std::vector<std::uint32_t>{12, 34}));
        EXPECT_EQ(manager.activeVirtualDisplayIDs(), ids);

        const auto arguments = fake.lastArguments();
        // Stops the test here on a wrong count, because the lines below index up to arguments[5].
        ASSERT_EQ(arguments.size(), 6u);
        EXPECT_EQ(arguments[0], "--count");
        EXPECT_EQ(arguments[1], "2");
        EXPECT_EQ(arguments[2], "--sizes");
        EXPECT_EQ(arguments[3], "1920x1080,1512x982");
        EXPECT_EQ(arguments[4], "--state-file");
        const std::filesystem::path state(arguments[5]);
        EXPECT_EQ(state.parent_path(), fake.stateFolder());
        EXPECT_TRUE(state.filename().string().starts_with("didadivu_vd_"));
        EXPECT_TRUE(fake.stateFolderEmpty()) << "the state file is removed after reading";

        manager.destroyVirtualDisplays();
        EXPECT_TRUE(manager.activeVirtualDisplayIDs().empty());
        // The script's TERM trap appends one line per signal handled. It runs in the other
        // process, possibly after destroyVirtualDisplays has returned, hence the polling.
        EXPECT_TRUE(eventually([&] { return fake.terminated().size() == 1; })) << "Ghostpane gets SIGTERM";
    }
}

TEST(VirtualDisplayManager, GhostpaneExitingEarlyIsReportedWithItsStatus) {
    // An empty state file followed by exit 1 is what the real program leaves when it has no
    // display system. The empty file must not pass for a result.
    FakeGhostpane fake("write_state ''\nexit 1");
    VirtualDisplayManager manager(optionsFor(fake));
    const auto error = errorOf([&] { manager.createVirtualDisplays({{1920, 1080}}); });
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, Error::helperTerminated(1));
    EXPECT_STREQ(error->what(), "Ghostpane terminated unexpectedly (status 1)");
    EXPECT_TRUE(manager.activeVirtualDisplayIDs().empty());
    EXPECT_TRUE(fake.stateFolderEmpty());
}

TEST(VirtualDisplayManager, MissingGhostpaneIsHelperNotFound) {
    TemporaryFolder folder;
    VirtualDisplayManagerOptions options;
    // Nothing creates this file, so the explicit path leads nowhere.
    options.helperPath = folder.path() / "Ghostpane";
    options.stateFolder = folder.path();
    VirtualDisplayManager manager(options);
    EXPECT_EQ(errorOf([&] { manager.createVirtualDisplays({{1920, 1080}}); }), Error::helperNotFound());

    // The search from the host's own location finds nothing either, and the
    // working folder is never consulted.
    VirtualDisplayManagerOptions search;
    // helperPath stays unset here, which makes the manager search from executablePath instead.
    search.executablePath = folder.path() / "bin" / "DidadivuHost";
    search.stateFolder = folder.path();
    VirtualDisplayManager searching(search);
    // Calls the lookup directly, so this half of the test needs no display request.
    EXPECT_EQ(errorOf([&] { searching.resolveHelperURL(); }), Error::helperNotFound());
}

// Polling with a hand-moved clock: each wait moves it on by the wait.
struct ManualTime {
    // Shared between the options' clock, the sleeper and the test, so the time the manager waits
    // is the time the test measures.
    std::shared_ptr<Fakes::ManualClock> clock = std::make_shared<Fakes::ManualClock>();
    void apply(VirtualDisplayManagerOptions& options) const {
        options.clock = clock;
        options.sleeper = [clock = clock](Support::Clock::Duration duration) {
            clock->advance(duration);
            // The script needs real time to start and write its file. Without this short sleep the
            // manual clock could use up the whole budget before the script has run.
            std::this_thread::sleep_for(1ms);
        };
    }
};

// The budget is timeoutBase plus 5 s per display: 10 + 1 * 5 = 15 s, 10 + 4 * 5 = 30 s, 10 + 3 * 5
// = 25 s, and with the base set to 12 s, 12 + 2 * 5 = 22 s.
TEST(VirtualDisplayManager, TimesOutAfterFiveSecondsPerDisplayPlusTen) {
    struct Case {
        const char* body;
        std::size_t displays;
        std::chrono::seconds budget;
        std::optional<std::chrono::seconds> injectedBase;
    };
    const Case cases[] = {
        {"", 1, 15s, {}},
        {"", 4, 30s, {}},
        {"write_state '12\\n\\n 34 \\n0\\nabc'\n", 3, 25s, {}},  // two usable identifiers for three displays
        {"", 2, 22s, 12s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.displays);
        FakeGhostpane fake(std::string(c.body) + FakeGhostpane::stayAlive);
        auto options = optionsFor(fake);
        ManualTime time;
        // Has to come before the manager is built, since it is built from these options.
        time.apply(options);
        if (c.injectedBase) options.timeoutBase = *c.injectedBase;
        VirtualDisplayManager manager(options);

        // Measured on the manual clock, so a slow machine does not stretch the result.
        const auto start = time.clock->now();
        const auto error = errorOf([&] {
            manager.createVirtualDisplays(std::vector<VirtualDisplaySize>(c.displays, {800, 600}));
        });
        const auto waited = time.clock->now() - start;
        EXPECT_EQ(error, Error::timeout());
        EXPECT_GE(waited, c.budget);
        // The slack leaves room for the last polling wait to run past the deadline.
        EXPECT_LT(waited, c.budget + 200ms);
        EXPECT_TRUE(eventually([&] { return fake.terminated().size() == 1; })) << "the program is ended";
        EXPECT_TRUE(manager.activeVirtualDisplayIDs().empty());
        EXPECT_TRUE(fake.stateFolderEmpty());
    }
}

TEST(VirtualDisplayManager, RunningGhostpaneIsReusedWhateverTheSizes) {
    // The identifiers carry the number of the start: the first process writes 11 and 12, a second
    // one would write 21 and 22. The returned values therefore show which process answered.
    FakeGhostpane fake("write_state \"${start}1\\n${start}2\"\n" + std::string(FakeGhostpane::stayAlive));
    VirtualDisplayManager manager(optionsFor(fake));
    EXPECT_EQ(manager.createVirtualDisplays({{1920, 1080}, {1920, 1080}}), (std::vector<std::uint32_t>{11, 12}));
    // One display of another size is asked for, yet both identifiers of the running process come
    // back.
    EXPECT_EQ(manager.createVirtualDisplays({{640, 480}}), (std::vector<std::uint32_t>{11, 12}));
    EXPECT_EQ(fake.starts().size(), 1u);
    EXPECT_TRUE(manager.createVirtualDisplays({}).size() == 2) << "still the running one";
}

TEST(VirtualDisplayManager, GhostpaneThatEndedByItselfIsForgotten) {
    // The short sleep keeps the process alive while the first call reads its identifier; the later
    // exit then happens without any request from the manager.
    FakeGhostpane fake("write_state \"${start}1\"\nsleep 0.2\nexit 0");
    VirtualDisplayManager manager(optionsFor(fake));
    EXPECT_EQ(manager.createVirtualDisplays({{1920, 1080}}), std::vector<std::uint32_t>{11});
    EXPECT_TRUE(eventually([&] { return manager.activeVirtualDisplayIDs().empty(); }))
        << "its identifiers are not listed once it has gone";
    // 21 is start number 2 followed by 1, so it can't be left over from the first process.
    EXPECT_EQ(manager.createVirtualDisplays({{1920, 1080}}), std::vector<std::uint32_t>{21}) << "a new start";
    EXPECT_EQ(fake.starts().size(), 2u);
}

TEST(VirtualDisplayManager, DestroyDuringAnAttemptEndsIt) {
    // This body writes no state file, so the create call below stays waiting until the other
    // thread ends it.
    FakeGhostpane fake(FakeGhostpane::stayAlive);
    VirtualDisplayManager manager(optionsFor(fake));
    std::thread destroyer([&] {
        // A recorded start means the script's TERM trap is already set; the pause after it gives
        // the create call time to get into its wait.
        eventually([&] { return fake.starts().size() == 1; });
        std::this_thread::sleep_for(100ms);
        manager.destroyVirtualDisplays();
    });
    const auto error = errorOf([&] { manager.createVirtualDisplays({{1920, 1080}}); });
    // Joined before the checks, so the thread no longer uses fake and manager, and a std::thread
    // must not be destroyed while joinable.
    destroyer.join();
    // Status 0 comes from the exit 0 in the script's trap, not from the signal itself.
    EXPECT_EQ(error, Error::helperTerminated(0));
    EXPECT_TRUE(manager.activeVirtualDisplayIDs().empty());
    // Needs no polling: the trap writes its line before it exits, and the exit status has already
    // been reported.
    EXPECT_EQ(fake.terminated().size(), 1u);
}

TEST(VirtualDisplayManager, DestroyWithoutGhostpaneOnlyClears) {
    FakeGhostpane fake("");
    VirtualDisplayManager manager(optionsFor(fake));
    manager.destroyVirtualDisplays();
    EXPECT_TRUE(manager.activeVirtualDisplayIDs().empty());
    EXPECT_TRUE(fake.starts().empty());
}

TEST(VirtualDisplayManager, ManagerGoingAwayEndsGhostpane) {
    FakeGhostpane fake("write_state 5\n" + std::string(FakeGhostpane::stayAlive));
    {
        // The inner scope ends the manager while the fake still exists, so its termination record
        // can be read afterwards.
        VirtualDisplayManager manager(optionsFor(fake));
        // A count below one still asks for one display; sizes below 1 become 1.
        EXPECT_EQ(manager.createVirtualDisplays(0, 0, -3), std::vector<std::uint32_t>{5});
        const auto arguments = fake.lastArguments();
        ASSERT_EQ(arguments.size(), 6u);
        EXPECT_EQ(arguments[1], "1");
        EXPECT_EQ(arguments[3], "1x1");
    }
    EXPECT_TRUE(eventually([&] { return fake.terminated().size() == 1; }));
}

}  // namespace
