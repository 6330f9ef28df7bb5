/*
 * Checks the file that hands the display identifiers to other programs: its exact bytes, the case
 * without a path, and failures to write. Each test works in its own folder, so the number of
 * entries there also shows whether anything extra was left behind. Errors go to a recording
 * console and do not stop the caller.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "Ghostpane/StateFile.h"
#include "fakes/RecordingConsole.h"

namespace Ghostpane {
namespace {

class GhostpaneStateFile : public testing::Test {
protected:
    void SetUp() override {
        folder_ =
            std::filesystem::temp_directory_path() / ("ghostpane-state-" + std::to_string(::getpid()) + "-" +
                                                      testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    static std::string contents(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        // A missing file reads as an empty string, just like an empty one, so existence has to be
        // asserted separately.
        text << in.rdbuf();
        return text.str();
    }

    std::filesystem::path folder_;
    Fakes::RecordingConsole console_;
};

TEST_F(GhostpaneStateFile, HoldsIdentifiersJoinedByLineFeedsWithoutAFinalOne) {
    // All cases write to the same path, so the empty list after "5\n6\n7" also shows that old
    // content is replaced and that the file exists even without identifiers. 4294967295 is the
    // largest 32-bit value and would print as -1 if treated as signed.
    const std::vector<std::pair<std::vector<std::uint32_t>, std::string>> cases = {
        {{5, 6, 7}, "5\n6\n7"},
        {{}, ""},
        {{4294967295u}, "4294967295"},
    };
    const auto path = folder_ / "ids";
    for (const auto& [ids, expected] : cases) {
        writeStateFile(console_, path.string(), ids);
        ASSERT_TRUE(std::filesystem::exists(path));
        EXPECT_EQ(contents(path), expected);
    }
    EXPECT_TRUE(console_.errors.empty());
    // Only the file itself is left: no temporary files.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_), std::filesystem::directory_iterator()), 1);
}

TEST_F(GhostpaneStateFile, NoPathWritesNothing) {
    writeStateFile(console_, std::nullopt, {1, 2});
    EXPECT_TRUE(std::filesystem::is_empty(folder_));
    EXPECT_TRUE(console_.errors.empty());
}

TEST_F(GhostpaneStateFile, AFailureIsLoggedAndTheRunGoesOn) {
    writeStateFile(console_, (folder_ / "missing" / "ids").string(), {1});
    // An empty path is still a path, unlike nullopt, so it is tried and fails.
    writeStateFile(console_, std::string(), {1});
    ASSERT_EQ(console_.errors.size(), 2u);
    EXPECT_EQ(console_.errors[0], "Ghostpane: failed to write state file: No such file or directory");
    EXPECT_TRUE(console_.errors[1].starts_with("Ghostpane: failed to write state file: ")) << console_.errors[1];
}

}  // namespace
}  // namespace Ghostpane
