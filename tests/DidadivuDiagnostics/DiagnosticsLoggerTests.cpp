/*
 * Checks the JSON export: the exact text that encode gives, the values made from dates and bytes,
 * and the promise of writeJSON that the target holds either the whole new content or what it held
 * before. Failures are expected as a DiagnosticsError whose kind names the step that failed. The
 * fixture gives each test a folder of its own, so a test can count the entries in it.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <limits>

#include "DidadivuDiagnostics/DiagnosticsLogger.h"
#include "Support/Uuid.h"

using namespace DidadivuDiagnostics;
namespace fs = std::filesystem;

namespace {

class DiagnosticsLoggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("didadivu-diag-" + Support::Uuid::random().string());
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }

    // A file that cannot be opened reads as "", so comparing with non-empty text also proves that
    // the file exists.
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    fs::path root_;
};

}  // namespace

TEST_F(DiagnosticsLoggerTest, EncodesSortedCompactWithRawSlashes) {
    const nlohmann::json value = {
        {"b", 1},
        {"a", {{"z", "x/y"}, {"B", true}, {"a", nullptr}}},
        {"list", {2.5, "t"}},
    };
    // Keys sort by byte value at each level, which puts "B" before "a"; list elements keep their
    // order.
    EXPECT_EQ(DiagnosticsLogger::encode(value), R"({"a":{"B":true,"a":null,"z":"x/y"},"b":1,"list":[2.5,"t"]})");
}

TEST_F(DiagnosticsLoggerTest, DatesAreSecondsSince2001AndBytesBase64) {
    using namespace std::chrono;
    // 978307200 is the Unix time of 1 January 2001, 00:00 UTC, so the Unix epoch itself comes out
    // as the negative of it.
    const system_clock::time_point reference{seconds(978307200)};
    EXPECT_EQ(DiagnosticsLogger::dateValue(reference).get<double>(), 0.0);
    EXPECT_EQ(DiagnosticsLogger::dateValue(reference + milliseconds(1500)).get<double>(), 1.5);
    EXPECT_EQ(DiagnosticsLogger::dateValue(system_clock::time_point{}).get<double>(), -978307200.0);
    const std::uint8_t bytes[] = {'M', 'a', 'n', 'M', 'a'};
    EXPECT_EQ(DiagnosticsLogger::dataValue(bytes), "TWFuTWE=");
    // Four bytes leave one over after a group of three, hence two padding signs; five bytes leave
    // two over and need one.
    EXPECT_EQ(DiagnosticsLogger::dataValue(std::span(bytes, 4)), "TWFuTQ==");
    EXPECT_EQ(DiagnosticsLogger::dataValue({}), "");
}

TEST_F(DiagnosticsLoggerTest, NonFiniteNumberIsAnErrorAndInvalidTextIsRepaired) {
    // The bad number sits one level down. The JSON library by itself would write null for it, so
    // the error needs a check of its own.
    const nlohmann::json bad = {{"x", {{"y", std::numeric_limits<double>::quiet_NaN()}}}};
    try {
        DiagnosticsLogger::encode(bad);
        FAIL() << "NaN must not be written";
    } catch (const DiagnosticsError& error) {
        EXPECT_EQ(error.kind(), DiagnosticsError::Kind::encodingFailed);
    }
    EXPECT_EQ(DiagnosticsLogger::encode(nlohmann::json{{"n", "a\xff"}}), "{\"n\":\"a\xEF\xBF\xBD\"}");
}

TEST_F(DiagnosticsLoggerTest, WritesIntoNewFolderChain) {
    const auto target = root_ / "one" / "two" / "export.json";
    DiagnosticsLogger().writeJSON({{"k", "v"}}, target);
    EXPECT_EQ(read(target), R"({"k":"v"})");
}

TEST_F(DiagnosticsLoggerTest, PlainFileInPlaceOfFolderFailsAndWritesNothing) {
    // The unnamed stream closes at the end of this statement, so the "x" is on disk before the
    // export runs.
    std::ofstream(root_ / "blocker") << "x";
    const auto target = root_ / "blocker" / "sub" / "export.json";
    try {
        DiagnosticsLogger().writeJSON({{"k", "v"}}, target);
        FAIL() << "expected a failure";
    } catch (const DiagnosticsError& error) {
        EXPECT_EQ(error.kind(), DiagnosticsError::Kind::folderCreationFailed);
    }
    EXPECT_EQ(read(root_ / "blocker"), "x");
}

TEST_F(DiagnosticsLoggerTest, OldFileStaysWholeWhenEncodingOrWritingFails) {
    const auto target = root_ / "export.json";
    DiagnosticsLogger().writeJSON({{"old", true}}, target);

    EXPECT_THROW(DiagnosticsLogger().writeJSON({{"n", std::numeric_limits<double>::infinity()}}, target),
                 DiagnosticsError);
    EXPECT_EQ(read(target), R"({"old":true})");

    // A file-size limit makes the write itself fail (also for root); it runs in
    // a child so the limit does not reach the test process.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default this signal kills a process that writes past its limit; ignored, the write
        // returns an error instead, which is the path under test.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{8, 8};
        setrlimit(RLIMIT_FSIZE, &limit);
        try {
            DiagnosticsLogger().writeJSON({{"new", std::string(4096, 'n')}}, target);
        } catch (const DiagnosticsError& error) {
            // _exit keeps the child from going on into the fixture's teardown, which would delete
            // root_ under the parent. Status 0 means the expected kind, 3 another kind, 4 that
            // nothing was thrown.
            _exit(error.kind() == DiagnosticsError::Kind::writeFailed ? 0 : 3);
        }
        _exit(4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read(target), R"({"old":true})");
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(root_)) ++entries;
    // The one entry is export.json itself.
    EXPECT_EQ(entries, 1u) << "no temporary file is left behind";
}
