/*
 * Starts real programs through ChildProcess::spawn and checks what the kernel then shows of them
 * under /proc: open descriptors, signal masks, and whether the entry is gone after the exit. The
 * helpers read /proc for one pid, and eventually polls for a state, because a child reaches its
 * final form some time after spawn returns. The tests go from spawn, with a readiness check where
 * a signal is sent, to terminate or a natural exit, then waitForExit and the status. The last test
 * covers programs that cannot be launched.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "Platform/ChildProcess.h"
#include "support/Eventually.h"
#include "support/ScratchFiles.h"

using Platform::ChildProcess;
using namespace std::chrono_literals;

namespace {

using TestSupport::eventually;
using TestSupport::lines;
using TestSupport::readFile;

// A folder of its own for one test, removed afterwards.
class TemporaryFolder : public TestSupport::TemporaryFolder {
public:
    TemporaryFolder() : TestSupport::TemporaryFolder("child-process-test") {}
};

// A zombie keeps its /proc entry until its parent has waited for it, so false means that the
// process has ended and was reaped as well.
bool zombieOrAlive(pid_t pid) { return std::filesystem::exists("/proc/" + std::to_string(pid)); }

// The descriptors of a running process and what they point at.
std::map<int, std::string> descriptorsOf(pid_t pid) {
    std::map<int, std::string> result;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        // A descriptor can be closed between the listing and the read of its link. With an error
        // code read_symlink then gives an empty path instead of throwing.
        std::error_code ignored;
        result[std::stoi(entry.path().filename().string())] = std::filesystem::read_symlink(entry.path(), ignored);
    }
    return result;
}

// True once the process waits in a sleep call: its own start-up (where the
// dynamic loader briefly opens libraries) is over.
bool sleeping(pid_t pid) {
    std::istringstream call(readFile("/proc/" + std::to_string(pid) + "/syscall"));
    long number = -1;
    if (!(call >> number)) return false;  // "running", or gone
#ifdef SYS_nanosleep
    // Some architectures have no SYS_nanosleep, so this comparison is compiled only where the
    // number exists.
    if (number == SYS_nanosleep) return true;
#endif
    return number == SYS_clock_nanosleep;
}

std::uint64_t signalMask(pid_t pid, const std::string& field) {
    for (const auto& line : lines(readFile("/proc/" + std::to_string(pid) + "/status"))) {
        // The kernel prints the mask as hexadecimal digits without a prefix, hence base 16. stoull
        // skips the tab after the colon.
        if (line.starts_with(field + ":")) return std::stoull(line.substr(field.size() + 1), nullptr, 16);
    }
    ADD_FAILURE() << "no " << field;
    // With all bits set the callers' checks for a clear bit fail too, rather than pass on a
    // missing field.
    return ~0ULL;
}

TEST(ChildProcess, StartsWithNullStreamsNoInheritedDescriptorsAndDefaultSignals) {
    // Descriptors this process holds without close-on-exec must not reach the
    // child, nor may a blocked or ignored signal.
    const int leaked = ::open("/dev/zero", O_RDONLY);
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    // exec resets signal handlers but keeps the mask and ignored signals, so these are the two
    // states that a child could inherit.
    sigset_t set, previousMask;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &set, &previousMask), 0);
    auto previousPipe = ::signal(SIGPIPE, SIG_IGN);

    auto child = ChildProcess::spawn("/bin/sleep", {"10"});

    // The parent's own signal state and descriptors are put back before the assertions on the
    // child, which may leave the test early.
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    ::signal(SIGPIPE, previousPipe);
    ::close(leaked);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);

    ASSERT_TRUE(eventually([&] { return sleeping(child.pid()); })) << "the child never reached its sleep";
    // The whole map is compared, so one descriptor too many fails the test just like a wrong
    // target.
    EXPECT_EQ(descriptorsOf(child.pid()),
              (std::map<int, std::string>{{0, "/dev/null"}, {1, "/dev/null"}, {2, "/dev/null"}}));
    for (const char* field : {"SigBlk", "SigIgn"}) {
        const auto mask = signalMask(child.pid(), field);
        for (int number : {SIGTERM, SIGINT, SIGPIPE}) {
            // Signal n is bit n - 1 of the mask: SIGTERM, 15, is bit 14, or 0x4000.
            EXPECT_EQ(mask & (1ULL << (number - 1)), 0u) << field << " signal " << number;
        }
    }
    child.terminate();
    ASSERT_TRUE(child.waitForExit(10s));
    // For a signalled child the status is the bare signal number, not 128 plus the number as a
    // shell reports it.
    EXPECT_EQ(child.terminationStatus(), SIGTERM);
}

TEST(ChildProcess, EveryEndIsReapedWithItsStatus) {
    using Kind = ChildProcess::Termination::Kind;
    struct Case {
        const char* script;
        // Whether the test calls terminate once the script is ready; otherwise the script ends by
        // itself.
        bool signal;
        std::int32_t status;
        Kind kind;
    };
    // A script that is signalled first says it is ready by creating $READY.
    const Case cases[] = {
        {"exit 3", false, 3, Kind::exited},
        {"exit 0", false, 0, Kind::exited},
        {": > \"$READY\"; exec sleep 30", true, SIGTERM, Kind::signalled},
        {"trap 'exit 0' TERM; : > \"$READY\"; while :; do sleep 0.02; done", true, 0, Kind::exited},
    };
    TemporaryFolder folder;
    const auto ready = folder.path() / "ready";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        // The marker of an earlier case would make the next script look ready before it has set
        // its trap.
        std::filesystem::remove(ready);
        auto child = ChildProcess::spawn("/bin/sh", {"-c", c.script}, {"READY=" + ready.string()});
        if (c.signal) {
            // Without this wait SIGTERM could arrive before the trap is set, and the last script
            // would die of the signal instead of exiting with 0.
            ASSERT_TRUE(eventually([&] { return std::filesystem::exists(ready); })) << "the script never got ready";
            EXPECT_TRUE(child.isRunning());
            child.terminate();
        }
        ASSERT_TRUE(child.waitForExit(10s));
        EXPECT_FALSE(child.isRunning());
        EXPECT_EQ(child.terminationStatus(), c.status);
        EXPECT_EQ(child.termination(), (ChildProcess::Termination{c.kind, c.status}));
        EXPECT_FALSE(zombieOrAlive(child.pid())) << "reaped, not left a zombie";
        child.terminate();  // harmless once reaped
    }
}

// The script compares the variables itself and exits with 0 only if all four tests hold. Counting
// the lines of env finds a variable that is present twice, which a lookup by name would hide.
TEST(ChildProcess, ExtraEnvironmentIsAddedOrReplacesThePeersVariable) {
    ASSERT_EQ(::setenv("DIDADIVU_TEST_KEPT", "kept", 1), 0);
    ASSERT_EQ(::setenv("DIDADIVU_TEST_REPLACED", "old", 1), 0);
    auto child = ChildProcess::spawn(
        "/bin/sh",
        {"-c",
         "test \"$DIDADIVU_TEST_KEPT\" = kept && test \"$DIDADIVU_TEST_REPLACED\" = new && "
         "test \"$DIDADIVU_TEST_ADDED\" = added && test \"$(env | grep -c ^DIDADIVU_TEST_REPLACED=)\" = 1"},
        {"DIDADIVU_TEST_REPLACED=new", "DIDADIVU_TEST_ADDED=added"});
    ASSERT_TRUE(child.waitForExit(10s));
    EXPECT_EQ(child.terminationStatus(), 0);
    ::unsetenv("DIDADIVU_TEST_KEPT");
    ::unsetenv("DIDADIVU_TEST_REPLACED");
}

TEST(ChildProcess, CapturedOutputComesThroughAPipeAndErrorsGoNowhere) {
    auto child = ChildProcess::spawn("/bin/sh", {"-c", "printf out; printf err >&2; printf ' more'"}, {},
                                     ChildProcess::Output::captured);
    // The output is read before the wait for the exit, the order that also works for long output:
    // a child blocks once its pipe is full and nobody reads. The missing "err" shows that the two
    // streams are not merged.
    EXPECT_EQ(child.readOutput(1 << 20, std::chrono::steady_clock::now() + 10s), "out more");
    ASSERT_TRUE(child.waitForExit(10s));
    EXPECT_EQ(child.terminationStatus(), 0);
    EXPECT_EQ(child.readOutput(1 << 20, std::chrono::steady_clock::now() + 10s), "");  // read once

    auto uncaptured = ChildProcess::spawn("/bin/echo", {"nothing"});
    ASSERT_TRUE(uncaptured.waitForExit(10s));
    EXPECT_EQ(uncaptured.readOutput(1 << 20, std::chrono::steady_clock::now() + 10s), "");
}

TEST(ChildProcess, LaunchFailuresAreThrown) {
    TemporaryFolder folder;
    const auto notExecutable = folder.path() / "plain";
    // A file made by ofstream gets no execute bit, so its launch is refused although the first
    // line names a valid interpreter.
    std::ofstream(notExecutable) << "#!/bin/sh\n";
    struct Case {
        std::filesystem::path program;
        std::errc error;
    };
    for (const auto& c : {Case{folder.path() / "missing", std::errc::no_such_file_or_directory},
                          Case{notExecutable, std::errc::permission_denied}}) {
        SCOPED_TRACE(c.program);
        try {
            ChildProcess::spawn(c.program, {});
            // Reached only if spawn returned normally. The failure has to come out of spawn
            // itself, not later as an exit status such as a shell's 127.
            ADD_FAILURE() << "no error";
        } catch (const std::system_error& error) {
            EXPECT_EQ(error.code(), std::make_error_code(c.error));
        }
    }
}

}  // namespace
