#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "DidadivuDiagnostics/ConnectionLineSummary.h"
#include "DidadivuDiagnostics/HostEvents.h"
#include "fakes/ManualClock.h"

using namespace DidadivuDiagnostics;
using namespace std::chrono_literals;
namespace Events = DidadivuDiagnostics::HostEvents;

namespace {

// The summary in front of a printer over a temporary file.
class SummaryFixture : public ::testing::Test {
protected:
    SummaryFixture() : file_(std::tmpfile()), writer_(file_), target_(writer_) {}
    ~SummaryFixture() override { std::fclose(file_); }

    std::vector<nlohmann::json> lines() {
        std::fflush(file_);
        std::rewind(file_);
        std::vector<nlohmann::json> out;
        char buffer[8192];
        while (std::fgets(buffer, sizeof buffer, file_)) out.push_back(nlohmann::json::parse(buffer));
        return out;
    }
    std::vector<nlohmann::json> linesOf(std::string_view event) {
        std::vector<nlohmann::json> out;
        for (auto& line : lines())
            if (line["event"] == event) out.push_back(line);
        return out;
    }

    std::shared_ptr<Fakes::ManualClock> clock_ = std::make_shared<Fakes::ManualClock>();
    std::FILE* file_;
    LineWriter writer_;
    EventLinePrinter target_;
    ConnectionLineSummary summary_{target_, clock_, 3, 5s};
};

TEST_F(SummaryFixture, RepeatedLinesOfAConnectionAreCountedAndSummedUpWhenItEnds) {
    summary_.beginConnection(1);
    for (int i = 0; i < 1000; ++i) summary_.printer().print(Events::pongSendFailed("stream closed"));
    // Lines the application acts on are never held back.
    for (int i = 0; i < 10; ++i) summary_.printer().print(Events::privacyModeRequested(true));
    EXPECT_EQ(linesOf(Events::Name::pongSendFailed).size(), 3u);
    EXPECT_EQ(linesOf(Events::Name::privacyModeRequested).size(), 10u);
    EXPECT_TRUE(linesOf(Events::Name::repeatedLinesSuppressed).empty());

    summary_.endConnection(1);
    const auto counts = linesOf(Events::Name::repeatedLinesSuppressed);
    ASSERT_EQ(counts.size(), 1u);
    EXPECT_EQ(counts[0]["repeated_event"], Events::Name::pongSendFailed);
    EXPECT_EQ(counts[0]["count"], "997");
    EXPECT_EQ(counts[0]["connection_ended"], "true");
}

TEST_F(SummaryFixture, WhileTheConnectionGoesOnACountIsPrintedAtMostOncePerInterval) {
    summary_.beginConnection(1);
    for (int i = 0; i < 10; ++i) summary_.printer().print(Events::hostWakeFailed("no display"));
    clock_->advance(4s);
    summary_.printDueCounts();
    EXPECT_TRUE(linesOf(Events::Name::repeatedLinesSuppressed).empty());
    clock_->advance(1s);
    // The next line itself brings the due count out, itself included.
    summary_.printer().print(Events::hostWakeFailed("no display"));
    auto counts = linesOf(Events::Name::repeatedLinesSuppressed);
    ASSERT_EQ(counts.size(), 1u);
    EXPECT_EQ(counts[0]["count"], "8");
    EXPECT_EQ(counts[0]["connection_ended"], "false");

    summary_.printer().print(Events::hostWakeFailed("no display"));
    clock_->advance(5s);
    summary_.printDueCounts();
    counts = linesOf(Events::Name::repeatedLinesSuppressed);
    ASSERT_EQ(counts.size(), 2u);
    EXPECT_EQ(counts[1]["count"], "1");
    EXPECT_EQ(linesOf(Events::Name::hostWakeFailed).size(), 3u);
}

TEST_F(SummaryFixture, ANewConnectionSumsUpTheOldOneAndStartsAfresh) {
    summary_.beginConnection(1);
    for (int i = 0; i < 5; ++i) summary_.printer().print(Events::fileListFailed("/nope", "no such folder"));
    summary_.beginConnection(2);
    for (int i = 0; i < 5; ++i) summary_.printer().print(Events::fileListFailed("/nope", "no such folder"));
    // The end of the first connection, reported late, finds the second current.
    summary_.endConnection(1);
    const auto counts = linesOf(Events::Name::repeatedLinesSuppressed);
    ASSERT_EQ(counts.size(), 1u);
    EXPECT_EQ(counts[0]["count"], "2");
    EXPECT_EQ(linesOf(Events::Name::fileListFailed).size(), 6u);
}

TEST_F(SummaryFixture, LinesNamingTheirConnectionTakeANewOneOnAndCountAnOldOnesLines) {
    summary_.beginConnection(1);
    // A frame of connection 2 failed before connection 2 was taken on.
    summary_.print(Events::pollError("keyNotFound(type)"), 2);
    summary_.print(Events::pollError("keyNotFound(x)"), 1);  // left over from connection 1
    summary_.leaveOut(Events::Name::pairingResult);
    summary_.endConnection(2);
    const auto errors = linesOf(Events::Name::pollError);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]["message"], "keyNotFound(type)");
    const auto counts = linesOf(Events::Name::repeatedLinesSuppressed);
    ASSERT_EQ(counts.size(), 2u);
    EXPECT_EQ(counts[0]["repeated_event"], Events::Name::pollError);
    EXPECT_EQ(counts[1]["repeated_event"], Events::Name::pairingResult);
}

TEST_F(SummaryFixture, VerboseLinesThatDoNotPrintAreNotCounted) {
    // The printer has no verbose switch: verbose lines are dropped before the gate.
    summary_.beginConnection(1);
    for (int i = 0; i < 10; ++i) summary_.printer().print(Events::pongSent("", "1"));
    summary_.endConnection(1);
    EXPECT_TRUE(lines().empty());
}

}  // namespace
