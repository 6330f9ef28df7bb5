/*
 * Starts the built Ghostpane executable as a child process without a usable display server and
 * compares its exit status, output, error text and state file with exact expectations. DISPLAY is
 * removed or replaced in the child's environment, so the result doesn't depend on the desktop the
 * tests run on.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "ChildProcess.h"
#include "Ghostpane/Options.h"

namespace {

using namespace std::chrono_literals;
using namespace GhostpaneTesting;

class GhostpaneProgram : public testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep test processes running side by side apart.
        folder_ =
            std::filesystem::temp_directory_path() / ("ghostpane-program-" + std::to_string(::getpid()) + "-" +
                                                      testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an aborted run with the same process id may have left.
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::filesystem::path folder_;
};

TEST_F(GhostpaneProgram, HelpPrintsOnlyTheUsageText) {
    for (const char* flag : {"-h", "--help"}) {
        // The flag stands among other arguments and DISPLAY is absent, so help must win without
        // needing a display.
        ChildProcess child({GHOSTPANE_EXECUTABLE, "--count", "2", flag, "--sizes", "1x1"},
                           environmentWith({{"DISPLAY", std::nullopt}}), folder_ / "out", folder_ / "err");
        ASSERT_TRUE(child.started());
        EXPECT_TRUE(exitedWith(child.waitForExit(10s), 0));
        EXPECT_EQ(readFile(folder_ / "out"), std::string(Ghostpane::usageText()) + "\n");
        EXPECT_EQ(readFile(folder_ / "err"), "");
    }
}

TEST_F(GhostpaneProgram, NoDisplayServerMeansUnavailable) {
    // A display nobody serves, and no display at all.
    for (const std::optional<std::string>& display :
         {std::optional<std::string>(":54321"), std::optional<std::string>()}) {
        const auto state = folder_ / "state";
        // Removed before each round, so the existence check below proves that this child wrote the
        // file.
        std::filesystem::remove(state);
        ChildProcess child(
            {GHOSTPANE_EXECUTABLE, "--count", "2", "--sizes", "1280x720", "--state-file", state.string()},
            environmentWith({{"DISPLAY", display}}), folder_ / "out", folder_ / "err");
        ASSERT_TRUE(child.started());
        EXPECT_TRUE(exitedWith(child.waitForExit(10s), 1));
        EXPECT_EQ(readFile(folder_ / "out"), "VD_ERROR:CGVirtualDisplay class not available\n");
        // Checked separately, because readFile returns an empty string for a missing file as well.
        EXPECT_TRUE(std::filesystem::exists(state));
        EXPECT_EQ(readFile(state), "");
        // Two displays but one size given: the second is filled up with 1920x1080.
        EXPECT_EQ(readFile(folder_ / "err"),
                  "Ghostpane: creating 2 display(s) at 1280x720, 1920x1080@60Hz\n"
                  "Ghostpane: ERROR \u2014 CGVirtualDisplay private class not available\n");
    }
}

}  // namespace
