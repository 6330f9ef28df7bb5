// A private Xvfb that goes away while the input sink, the raw-input monitor
// and the clipboard use it: the process must live on and the services must
// report nothing rather than stale answers.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DidadivuTransport/X11InputSink.h"
#include "DidadivuTransport/X11RawInputMonitor.h"
#include "Platform/X11Clipboard.h"
#include "Platform/X11Connection.h"
#include "Platform/X11ConnectionLoss.h"
#include "Platform/X11WatchedConnection.h"
#include "fakes/ManualClock.h"

namespace DidadivuTransport {
namespace {

using namespace std::chrono_literals;

// An Xvfb of the test's own on a free display number.
class PrivateXvfb {
public:
    // Starts the server and blocks until it has written its display number to the pipe or has
    // ended. On any failure the name stays empty, which the tests take as a reason to skip.
    PrivateXvfb() {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "640x480x24",
                   static_cast<char*>(nullptr));
            // Reached only if the program could not be started. _exit ends the child without
            // running the exit handlers or flushing the stream buffers it inherited from the test
            // process.
            _exit(127);
        }
        // The parent must give up its write end, or the read below would never see the end of the
        // pipe when the child dies without writing.
        close(fds[1]);
        char buffer[32] = {};
        std::size_t used = 0;
        // Reads up to the newline and leaves the last byte of the buffer unused.
        while (used < sizeof buffer - 1) {
            const ssize_t got = read(fds[0], buffer + used, 1);
            if (got <= 0 || buffer[used] == '\n') break;
            ++used;
        }
        close(fds[0]);
        if (used > 0) name_ = ":" + std::string(buffer, used);
    }
    ~PrivateXvfb() { stop(); }

    // Can be called repeatedly, as the destructor does after an explicit stop. The guard matters
    // because kill with 0 or -1 would signal a whole group of processes. Waiting for the child
    // means the server has really ended when this returns.
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    const std::string& name() const { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_;
};

TEST(X11ConnectionLossTest, ServicesOutliveTheirServer) {
    if (std::system("command -v Xvfb >/dev/null 2>&1") != 0) GTEST_SKIP() << "Xvfb is not installed";
    PrivateXvfb server;
    if (server.name().empty()) GTEST_SKIP() << "Xvfb did not start";

    auto clock = std::make_shared<Fakes::ManualClock>();
    X11InputSink sink(server.name(), clock);
    ASSERT_TRUE(sink.isInjectionAvailable());
    X11RawInputMonitor monitor(server.name());
    monitor.start([](const RawInputEvent&) {});
    Platform::X11Clipboard clipboard(server.name());
    clipboard.setText("before");
    ASSERT_EQ(clipboard.readText(), "before");

    server.stop();
    std::this_thread::sleep_for(100ms);
    sink.movePointer(10, 10);
    sink.typeKeysym(0x01000000 + 0x1F600);
    sink.flush();
    EXPECT_FALSE(sink.isInjectionAvailable());
    // Makes the next attempt to reopen due without real waiting; with the server gone it has to
    // fail as well.
    clock->advance(X11InputSink::reopenInterval);
    EXPECT_FALSE(sink.isInjectionAvailable());
    // The text set earlier must not be answered from memory once its server is lost.
    EXPECT_EQ(clipboard.readText(), std::nullopt);
    // This call and the next have no expected result; what counts is that they return and the
    // process survives.
    clipboard.setText("after");
    monitor.stop();
}

// The count includes the descriptor that the directory listing itself holds open. That is the same
// on every call, so it cancels out when two counts are compared.
std::size_t openDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

TEST(X11ConnectionLossTest, LostConnectionsAreReportedOnceAndClosed) {
    if (std::system("command -v Xvfb >/dev/null 2>&1") != 0) GTEST_SKIP() << "Xvfb is not installed";
    std::mutex mutex;
    std::vector<std::string> reported;
    // The handler and the checks below share the list, so both take the mutex.
    Platform::X11ConnectionLoss::setHandler([&](const std::string& name) {
        std::lock_guard lock(mutex);
        reported.push_back(name);
    });
    // Taken before the first server starts, so a descriptor leaked in any round shows up in the
    // final comparison.
    const std::size_t before = openDescriptors();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        PrivateXvfb server;
        if (server.name().empty()) GTEST_SKIP() << "Xvfb did not start";
        {
            auto plain = Platform::X11Connection::open(server.name());
            auto watched = Platform::X11WatchedConnection::open(server.name());
            server.stop();
            // Both meet the loss on their next round trip, and the process lives on.
            XSync(plain.display(), False);
            XSync(watched->display(), False);
            // A second round trip on a connection already lost must not produce another report.
            XSync(plain.display(), False);
            EXPECT_TRUE(plain.isLost());
            EXPECT_TRUE(watched->isLost());
        }
        // By now both connections have been destroyed, so a report made while closing would be
        // counted too.
        std::lock_guard lock(mutex);
        // One report for each connection, giving totals of 2, 4 and 6 after the three rounds.
        EXPECT_EQ(reported.size(), std::size_t(2 * (round + 1)));
        // The check above does not stop the test, so the size is tested again before indexing from
        // the end.
        if (reported.size() >= 2) {
            EXPECT_EQ(reported[reported.size() - 1], server.name());
            EXPECT_EQ(reported[reported.size() - 2], server.name());
        }
    }
    // The handler refers to local variables of this test and must be removed before they go away.
    Platform::X11ConnectionLoss::setHandler({});
    // No descriptor is left behind by the lost connections.
    EXPECT_EQ(openDescriptors(), before);
}

}  // namespace
}  // namespace DidadivuTransport
