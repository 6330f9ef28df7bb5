/*
 * Covers the way from a lock request to a finished tool: locate finds an executable in given
 * folders, ScreenLocker picks and runs the tool for the session, and PosixToolRunner starts real
 * programs. The ScreenLocker tests search a ToolFolder and pass in a FakeToolRunner, whose answers
 * are keyed by full path and whose calls show what was requested, so no screen is locked. lock
 * gives the tool's status, or nothing if no tool could be run.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Platform/ScreenLocker.h"
#include "Platform/ToolRunner.h"
#include "Support/Uuid.h"
#include "fakes/FakeToolRunner.h"

namespace {

namespace fs = std::filesystem;
using Platform::ScreenLocker;

// A folder with stand-in executables named like the lock tools (never run:
// the fake runner only records).
class ToolFolder {
public:
    // The random part keeps the folders apart when one test holds several or when test processes
    // run side by side.
    ToolFolder() : path_(fs::temp_directory_path() / ("didadivu-tools-" + Support::Uuid::random().string())) {
        fs::create_directories(path_);
    }
    ~ToolFolder() { fs::remove_all(path_); }
    void add(const std::string& name, bool executable = true) {
        std::ofstream(path_ / name) << "#!/bin/sh\nexit 0\n";
        // The given mode replaces the old one: 0700, or 0400 with no execute bit left.
        fs::permissions(path_ / name, executable ? fs::perms::owner_all : fs::perms::owner_read);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

TEST(ScreenLocker, ChoosesTheToolForTheSession) {
    ToolFolder tools;
    tools.add("loginctl");
    tools.add("xdg-screensaver");
    struct Case {
        bool logind;
        std::vector<std::string> expected;
    };
    // Each list holds the program and its one argument. Both tools exist in both cases, so the
    // logind flag alone makes the choice.
    for (const auto& c : {Case{true, {"loginctl", "lock-session"}}, Case{false, {"xdg-screensaver", "lock"}}}) {
        auto runner = std::make_shared<Fakes::FakeToolRunner>();
        runner->answers[tools.path() / c.expected[0]] = {0, ""};
        ScreenLocker locker(runner, {c.logind, {tools.path()}});
        EXPECT_EQ(locker.lock(), 0);
        ASSERT_EQ(runner->calls.size(), 1u);
        EXPECT_EQ(runner->calls[0].program, tools.path() / c.expected[0]);
        EXPECT_EQ(runner->calls[0].arguments, std::vector<std::string>{c.expected[1]});
    }
}

TEST(ScreenLocker, FallsBackAndReportsStatusOrNothing) {
    ToolFolder tools;
    tools.add("loginctl", /*executable=*/false);  // present but not runnable
    tools.add("xdg-screensaver");
    auto runner = std::make_shared<Fakes::FakeToolRunner>();
    runner->answers[tools.path() / "xdg-screensaver"] = {4, ""};
    ScreenLocker locker(runner, {true, {tools.path()}});
    EXPECT_EQ(locker.lock(), 4);  // a failing tool's status is reported
    // A single call means that loginctl was passed over for its permissions, not tried first and
    // found failing.
    EXPECT_EQ(runner->calls.size(), 1u);

    ToolFolder empty;
    auto none = std::make_shared<Fakes::FakeToolRunner>();
    EXPECT_EQ(ScreenLocker(none, {true, {empty.path()}}).lock(), std::nullopt);
    EXPECT_TRUE(none->calls.empty());

    // A tool that is found but cannot be started: none.
    ToolFolder broken;
    broken.add("xdg-screensaver");
    // The fake is given no answer for the path, which is how it plays a failed start.
    auto refusing = std::make_shared<Fakes::FakeToolRunner>();
    EXPECT_EQ(ScreenLocker(refusing, {false, {broken.path()}}).lock(), std::nullopt);
}

// A result means that the program was started, even if it failed or ran out of time; nullopt means
// that it never ran.
TEST(PosixToolRunner, StatusOutputTimeoutAndMissingPrograms) {
    Platform::PosixToolRunner runner;
    const auto ok = runner.run("/bin/true", {}, std::chrono::seconds(5));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 0);
    const auto failed = runner.run("/bin/false", {}, std::chrono::seconds(5));
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->status, 1);

    // Arguments are passed as they are, without a shell.
    const auto echoed = runner.run("/bin/echo", {"a b", "$HOME;", "*"}, std::chrono::seconds(5), true);
    ASSERT_TRUE(echoed);
    // A shell would have expanded the variable and the star. The spaces between the arguments and
    // the newline come from echo itself.
    EXPECT_EQ(echoed->output, "a b $HOME; *\n");

    // echo writes eleven bytes, and the limit of 4 keeps the first four. Cut output still counts
    // as a result.
    const auto limited = runner.run("/bin/echo", {"0123456789"}, std::chrono::seconds(5), true, 4);
    ASSERT_TRUE(limited);
    EXPECT_EQ(limited->output, "0123");

    const auto start = std::chrono::steady_clock::now();
    const auto slow = runner.run("/bin/sleep", {"3"}, std::chrono::milliseconds(100));
    ASSERT_TRUE(slow);
    EXPECT_EQ(slow->status, -1);
    // Well below the three seconds of the sleep, so run must have given up at its timeout, with
    // room left for a busy machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

    EXPECT_EQ(runner.run("/nonexistent/tool", {}, std::chrono::seconds(1)), std::nullopt);
    EXPECT_EQ(runner.run("true", {}, std::chrono::seconds(1)), std::nullopt);  // never searched on PATH
}

TEST(ToolRunner, LocateTakesTheFirstExecutableFile) {
    ToolFolder first;
    ToolFolder second;
    first.add("tool", false);
    second.add("tool");
    // The first folder has a "tool" too, but without the execute bit, so the search must go on to
    // the second.
    EXPECT_EQ(Platform::ToolRunner::locate("tool", {first.path(), second.path()}), second.path() / "tool");
    EXPECT_EQ(Platform::ToolRunner::locate("absent", {first.path(), second.path()}), std::nullopt);
    // Directories carry execute bits as well, as the right to enter them, so a check of the bits
    // alone would accept this one.
    fs::create_directories(first.path() / "dir");
    EXPECT_EQ(Platform::ToolRunner::locate("dir", {first.path()}), std::nullopt);
}

}  // namespace
