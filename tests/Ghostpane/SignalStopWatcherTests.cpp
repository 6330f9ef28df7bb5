#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>

#include "Ghostpane/SignalStopWatcher.h"

namespace Ghostpane {
namespace {

using namespace std::chrono_literals;

// Each case runs in a child process so that the blocked signals stay there.
TEST(GhostpaneSignalStopWatcher, TimesOutWithoutASignal) {
    EXPECT_EXIT(
        {
            SignalStopWatcher watcher;
            std::exit(watcher.waitForStop(20ms) ? 3 : 0);
        },
        testing::ExitedWithCode(0), "");
}

TEST(GhostpaneSignalStopWatcher, TermAndIntEndTheWaitEvenWhenIgnoredBefore) {
    for (int number : {SIGTERM, SIGINT}) {
        EXPECT_EXIT(
            {
                ::signal(number, SIG_IGN);  // as a parent may have left it
                SignalStopWatcher watcher;
                ::raise(number);
                const bool first = watcher.waitForStop(60s);
                const bool again = watcher.waitForStop(60s);
                std::exit(first && again ? 0 : 3);
            },
            testing::ExitedWithCode(0), "")
            << number;
    }
}

}  // namespace
}  // namespace Ghostpane
