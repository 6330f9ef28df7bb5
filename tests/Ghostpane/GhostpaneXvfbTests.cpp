/*
 * Runs the real Ghostpane executable as a child process against a live X server and checks what
 * can be seen from outside. Each test starts it with a state file in a private folder, waits for
 * that file as the sign that the displays are up, then reads state, output and log. The run is
 * then ended by a signal or by the loss of its parent, and the server is compared with the picture
 * taken in SetUp. One test kills the program outright to see the next run clear up.
 */
#include <gtest/gtest.h>

#include <sys/prctl.h>

#include <cstdio>
#include <filesystem>
#include <thread>

#include "ChildProcess.h"
#include "XServerFixture.h"

namespace {

using namespace std::chrono_literals;
using namespace GhostpaneTesting;

class GhostpaneXvfb : public XServerFixture {
protected:
    void SetUp() override {
        XServerFixture::SetUp();
        // GTEST_SKIP in the base class only returns from the base SetUp, so this one has to ask
        // and stop by itself.
        if (IsSkipped()) return;
        // Process id and test name together keep test binaries that run side by side out of each
        // other's files.
        folder_ =
            std::filesystem::temp_directory_path() / ("ghostpane-xvfb-" + std::to_string(::getpid()) + "-" +
                                                      testing::UnitTest::GetInstance()->current_test_info()->name());
        // A state file left by an earlier process with the same id would make stateWritten()
        // succeed at once.
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override {
        XServerFixture::TearDown();
        // folder_ is still empty when the test was skipped, and then there is nothing to delete.
        if (!folder_.empty()) std::filesystem::remove_all(folder_);
    }

    std::vector<std::string> arguments(const std::vector<std::string>& rest) const {
        std::vector<std::string> all{GHOSTPANE_EXECUTABLE};
        all.insert(all.end(), rest.begin(), rest.end());
        // The state file option goes last, so {"--sizes", "640x480"} becomes: executable, --sizes,
        // 640x480, --state-file, path.
        all.insert(all.end(), {"--state-file", state().string()});
        return all;
    }
    std::vector<std::string> environment() const { return environmentWith({{"DISPLAY", displayName()}}); }
    std::filesystem::path state() const { return folder_ / "state"; }
    std::filesystem::path out() const { return folder_ / "out"; }
    std::filesystem::path err() const { return folder_ / "err"; }

    // Polls for up to 15 seconds and gives false on timeout. It looks only at existence, so a test
    // that starts a second run must delete the file first.
    bool stateWritten() const {
        return eventually([this] { return std::filesystem::exists(state()); }, 15s);
    }

    std::string listMonitors() const {
        const auto command = "DISPLAY=" + displayName() + " xrandr --listmonitors";
        // pclose as the deleter also waits for the shell. If popen fails the loop is skipped and
        // the text stays empty.
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
        std::string text;
        char buffer[512];
        while (pipe && std::fgets(buffer, sizeof buffer, pipe.get())) text += buffer;
        return text;
    }

    std::filesystem::path folder_;
};

TEST_F(GhostpaneXvfb, TwoDisplaysAppearAndASignalRemovesThem) {
    for (int number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(number);
        // Without this the second round would find the first round's file and not wait for its own
        // child.
        std::filesystem::remove(state());
        ChildProcess child(arguments({"--count", "2", "--sizes", "1920x1080,1280x720"}), environment(), out(), err());
        ASSERT_TRUE(child.started());
        ASSERT_TRUE(stateWritten()) << readFile(err());

        // An atom is the same number for every client of the server, so the test can work out the
        // identifiers the program must report.
        const auto first = std::to_string(atom("Didadivu Virtual Display 0"));
        const auto second = std::to_string(atom("Didadivu Virtual Display 1"));
        EXPECT_EQ(readFile(state()), first + "\n" + second);
        const auto listed = listMonitors();
        // xrandr prints width/mm x height/mm + x + y. With a right edge of 1280 the first display
        // starts at 1280 and the second at 1280 + 1920 = 3200.
        EXPECT_NE(listed.find("Didadivu Virtual Display 0 1920/488x1080/274+" + std::to_string(rightEdge_) + "+0"),
                  std::string::npos)
            << listed;
        EXPECT_NE(
            listed.find("Didadivu Virtual Display 1 1280/325x720/183+" + std::to_string(rightEdge_ + 1920) + "+0"),
            std::string::npos)
            << listed;

        child.signal(number);
        // Waiting for the exit comes before reading the output, so that the output is complete. A
        // stop by signal counts as success, code 0.
        EXPECT_TRUE(exitedWith(child.waitForExit(10s), 0));
        EXPECT_EQ(readFile(out()), "VD_DISPLAY_ID:" + first + "\nVD_DISPLAY_ID:" + second + "\n");
        const auto log = readFile(err());
        EXPECT_NE(log.find("Ghostpane: creating 2 display(s) at 1920x1080, 1280x720@60Hz\n"), std::string::npos);
        EXPECT_NE(log.find("Ghostpane: display 2 created with ID " + second + "\n"), std::string::npos);
        EXPECT_NE(log.find("Ghostpane: 2/2 display(s) ready, entering keep-alive loop\n"), std::string::npos) << log;
        expectUntouched();
    }
}

TEST_F(GhostpaneXvfb, AnImpossibleDisplayIsMissingFromTheList) {
    ChildProcess child(arguments({"--sizes", "640x480,40000x100,800x600"}), environment(), out(), err());
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(stateWritten()) << readFile(err());
    // Names keep the position in the size list: when the middle entry fails, 0 and 2 remain and 1
    // is left out.
    EXPECT_EQ(readFile(state()), std::to_string(atom("Didadivu Virtual Display 0")) + "\n" +
                                     std::to_string(atom("Didadivu Virtual Display 2")));
    const auto log = readFile(err());
    // Both lines are searched as one string, so they must follow each other directly. The log
    // counts from 1, so its display 2 is the one that would be named "Display 1".
    EXPECT_NE(
        log.find("Ghostpane: retrying display creation after 500ms\nGhostpane: display 2 \u2014 creation failed\n"),
        std::string::npos)
        << log;
    child.signal(SIGTERM);
    EXPECT_TRUE(exitedWith(child.waitForExit(10s), 0));
    expectUntouched();
}

TEST_F(GhostpaneXvfb, ThePartingOfTheParentRemovesTheDisplays) {
    // This process adopts the orphan, as a subreaper would: its parent id
    // then changes to ours rather than to 1.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const auto args = arguments({"--sizes", "1024x768"});
    const auto env = environment();
    // These arrays point into the strings of args and env, which must stay alive and unchanged
    // until execve. They are built before the fork, so the children need no allocation.
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    // Ghostpane is a grandchild here, so fork does not tell this process its id; the pipe brings
    // it over.
    int pids[2];
    ASSERT_EQ(::pipe(pids), 0);
    const int errFd = ::open(err().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(errFd, 0);

    const pid_t parent = ::fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
        // The intermediate parent: start Ghostpane, report its pid, wait to be killed.
        const pid_t child = ::fork();
        // execve returns only when it fails; 127 then ends the copy of the test process before it
        // can run on as a test.
        if (child == 0) {
            ::dup2(errFd, STDERR_FILENO);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        (void)!::write(pids[1], &child, sizeof child);
        // Staying alive matters: Ghostpane must have a living parent until the test kills it.
        for (;;) ::pause();
    }
    ::close(errFd);
    ::close(pids[1]);
    pid_t ghostpane = -1;
    ASSERT_EQ(::read(pids[0], &ghostpane, sizeof ghostpane), static_cast<ssize_t>(sizeof ghostpane));
    ::close(pids[0]);

    // The result is kept rather than asserted at once, because the intermediate parent has to be
    // killed and reaped in either case.
    const bool written = stateWritten();
    ::kill(parent, SIGKILL);
    ::waitpid(parent, nullptr, 0);
    if (!written) ::kill(ghostpane, SIGKILL);
    ASSERT_TRUE(written) << readFile(err());

    int status = 0;
    // waitpid accepts a grandchild only because the subreaper setting made it our child. WNOHANG
    // returns 0 while it still runs, which lets eventually() poll.
    const bool ended = eventually([&] { return ::waitpid(ghostpane, &status, WNOHANG) == ghostpane; }, 10s);
    if (!ended) {
        ::kill(ghostpane, SIGKILL);
        ::waitpid(ghostpane, nullptr, 0);
    }
    ASSERT_TRUE(ended);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const auto log = readFile(err());
    EXPECT_TRUE(log.ends_with("Ghostpane: parent gone, exiting\n")) << log;
    expectUntouched();
}

TEST_F(GhostpaneXvfb, AParentThatEndedBeforeGhostpaneLookedIsNoticed) {
    // The host names itself in the environment; here it names a process that
    // has already ended, so the parent Ghostpane sees is not the named one.
    const pid_t gone = ::fork();
    ASSERT_GE(gone, 0);
    // _exit skips the exit handlers and stream buffers copied from the test process.
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    auto env = environmentWith({{"DISPLAY", displayName()}, {"DIDADIVU_PARENT_PID", std::to_string(gone)}});
    ChildProcess child(arguments({"--sizes", "1024x768"}), env, out(), err());
    ASSERT_TRUE(child.started());
    EXPECT_TRUE(exitedWith(child.waitForExit(15s), 0));
    const auto log = readFile(err());
    // No signal is sent in this part: the program gets as far as its loop and ends by itself with
    // code 0.
    EXPECT_NE(log.find("entering keep-alive loop"), std::string::npos) << log;
    EXPECT_TRUE(log.ends_with("Ghostpane: parent gone, exiting\n")) << log;
    expectUntouched();

    // Named as its real parent, it stays until told to stop.
    env = environmentWith({{"DISPLAY", displayName()}, {"DIDADIVU_PARENT_PID", std::to_string(::getpid())}});
    std::filesystem::remove(state());
    ChildProcess stays(arguments({"--sizes", "1024x768"}), env, out(), err());
    ASSERT_TRUE(stays.started());
    ASSERT_TRUE(stateWritten()) << readFile(err());
    // That something does not happen cannot be polled for, so the test gives the program time to
    // leave wrongly before it looks at the log.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(readFile(err()).find("parent gone"), std::string::npos);
    stays.signal(SIGTERM);
    EXPECT_TRUE(exitedWith(stays.waitForExit(10s), 0));
    expectUntouched();
}

TEST_F(GhostpaneXvfb, AKilledRunsDisplaysAreRemovedByTheNextRun) {
    {
        ChildProcess killed(arguments({"--sizes", "1280x720"}), environment(), out(), err());
        ASSERT_TRUE(killed.started());
        ASSERT_TRUE(stateWritten());
        // SIGKILL cannot be caught, so no cleanup code runs and the monitor stays on the server.
        killed.signal(SIGKILL);
        killed.waitForExit(10s);
    }
    ASSERT_TRUE(monitorNamed("Didadivu Virtual Display 0"));  // RandR monitors outlive their maker
    std::filesystem::remove(state());
    ChildProcess next(arguments({"--sizes", "640x480"}), environment(), out(), err());
    ASSERT_TRUE(next.started());
    ASSERT_TRUE(stateWritten());
    const auto log = readFile(err());
    EXPECT_NE(log.find("Ghostpane: removed stale display \"Didadivu Virtual Display 0\"\n"), std::string::npos) << log;
    // The killed run used 1280x720, so a width of 640 shows that this is the new monitor and not
    // the leftover under the same name.
    EXPECT_EQ(monitorNamed("Didadivu Virtual Display 0")->width, 640);
    next.signal(SIGTERM);
    EXPECT_TRUE(exitedWith(next.waitForExit(10s), 0));
    EXPECT_FALSE(monitorNamed("Didadivu Virtual Display 0"));
    // The framebuffer the killed run grew stays for TearDown to restore.
}

}  // namespace
