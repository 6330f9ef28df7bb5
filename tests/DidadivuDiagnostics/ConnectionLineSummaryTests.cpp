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
    ConnectionLineSummary summary_{target_, clock_, 3, 5s, 3};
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

// ---- lines of each connection, summarised per address ----

// The host's side of connections as the session prints them: a newer
// connection replaces the served one ("replaced"), a client closes its own.
class ConnectionLinesFixture : public SummaryFixture {
protected:
    void connect(const std::string& address) {
        if (connected_) summary_.printer().print(Events::quicShutdown("replaced"));
        summary_.beginConnection(++generation_);
        summary_.printer().print(
            Events::connectionAccepted("8484", address + ":" + std::to_string(40000 + generation_)));
        connected_ = true;
    }
    void close() {
        summary_.printer().print(Events::quicShutdown("peer_shutdown"));
        summary_.endConnection(generation_);
        connected_ = false;
    }
    // Whether the application, reading the lines printed, takes a client for
    // connected: an accepted line connects, a shutdown line for any reason
    // but "replaced" disconnects.
    bool applicationSeesAClient() {
        bool seen = false;
        for (auto& line : lines()) {
            if (line["event"] == Events::Name::connectionAccepted) seen = true;
            if (line["event"] == Events::Name::quicShutdown && line["reason"] != "replaced") seen = false;
            if (line["event"] == Events::Name::clientDisconnected) seen = false;
        }
        return seen;
    }
    std::size_t connectionLines() {
        return linesOf(Events::Name::connectionAccepted).size() + linesOf(Events::Name::quicShutdown).size() +
               linesOf(Events::Name::connectionRefused).size();
    }

    std::uint64_t generation_ = 0;
    bool connected_ = false;
};

// A thousand connections from one address, in the patterns a flood of bare
// handshakes makes: a bounded number of lines, and once the late accepted
// line had its time the application sees exactly what the host serves.
struct FloodCase {
    const char* name;
    // Whether connection i (of 1000) closes before the next one comes.
    bool (*closes)(int i);
};

class ConnectionFloodTest : public ConnectionLinesFixture, public ::testing::WithParamInterface<FloodCase> {};

TEST_P(ConnectionFloodTest, PrintsABoundedNumberOfLinesAndTheApplicationStaysRight) {
    for (int i = 0; i < 1000; ++i) {
        connect("192.0.2.9");
        if (GetParam().closes(i)) close();
    }
    clock_->advance(ConnectionLineSummary::lateAcceptedDelay);
    summary_.printDueCounts();
    // 3 accepted, 3 shutdown lines, a late accepted one and the closing line
    // that goes with it at most.
    EXPECT_LE(connectionLines(), 8u) << connectionLines();
    EXPECT_EQ(applicationSeesAClient(), connected_);
    if (connected_) close();
    EXPECT_FALSE(applicationSeesAClient());
    // The rest is counted, with the address.
    clock_->advance(5s);
    summary_.printDueCounts();
    std::int64_t counted = 0;
    for (const auto& line : linesOf(Events::Name::repeatedLinesSuppressed)) {
        EXPECT_EQ(line["remote_address"], "192.0.2.9") << line.dump();
        counted += std::stoll(line["count"].get<std::string>());
    }
    EXPECT_EQ(counted + static_cast<std::int64_t>(connectionLines()), 1000 + 1000) << "every line printed or counted";
}

INSTANTIATE_TEST_SUITE_P(Patterns, ConnectionFloodTest,
                         ::testing::Values(FloodCase{"EachCloses", [](int) { return true; }},
                                           FloodCase{"EachReplacesTheOneBefore", [](int) { return false; }},
                                           FloodCase{"ReplacedAndTheLastCloses", [](int i) { return i == 999; }},
                                           FloodCase{"Mixed", [](int i) { return i % 3 == 0; }}),
                         [](const ::testing::TestParamInfo<FloodCase>& info) { return std::string(info.param.name); });

// The served client from another address is told about at once, and a
// withheld accepted line comes before any other line of its session.
TEST_F(ConnectionLinesFixture, AnotherAddressPrintsAtOnceAndAWithheldAcceptedLineComesBeforeTheSessionsLines) {
    for (int i = 0; i < 20; ++i) connect("192.0.2.9");
    EXPECT_EQ(linesOf(Events::Name::connectionAccepted).size(), 3u);
    summary_.printer().print(Events::pairingRequest("r1", "Phone", "AB", false, "192.0.2.9:40020"));
    auto all = lines();
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[all.size() - 2]["event"], Events::Name::connectionAccepted);
    EXPECT_EQ(all[all.size() - 2]["remote_address"], "192.0.2.9:40020");
    EXPECT_EQ(all.back()["event"], Events::Name::pairingRequest);

    connect("192.0.2.3");
    all = lines();
    EXPECT_EQ(all.back()["event"], Events::Name::connectionAccepted);
    EXPECT_EQ(all.back()["remote_address"], "192.0.2.3:40021");
    EXPECT_TRUE(applicationSeesAClient());
}

// A connection past its address's quota that stays served is announced
// late, once; one that is replaced first is never announced, nor is its end.
TEST_F(ConnectionLinesFixture, AWithheldAcceptedLinePrintsOnceItsConnectionIsStillServedAfterTheDelay) {
    const auto half =
        std::chrono::duration_cast<std::chrono::milliseconds>(ConnectionLineSummary::lateAcceptedDelay) / 2;
    for (int i = 0; i < 3; ++i) {
        connect("192.0.2.9");
        close();
    }
    connect("192.0.2.9");
    clock_->advance(half);
    summary_.printDueCounts();
    connect("192.0.2.9");  // replaces the withheld one
    clock_->advance(half);
    summary_.printDueCounts();
    EXPECT_EQ(linesOf(Events::Name::connectionAccepted).size(), 3u);
    EXPECT_FALSE(applicationSeesAClient());

    clock_->advance(half);
    summary_.printDueCounts();
    summary_.printDueCounts();
    const auto accepted = linesOf(Events::Name::connectionAccepted);
    ASSERT_EQ(accepted.size(), 4u);
    EXPECT_EQ(accepted.back()["remote_address"], "192.0.2.9:40005");
    EXPECT_TRUE(applicationSeesAClient());
    close();
    EXPECT_FALSE(applicationSeesAClient());
    EXPECT_EQ(linesOf(Events::Name::quicShutdown).back()["reason"], "peer_shutdown");
}

// While a client is served, each newcomer turned away makes a refused line:
// the first few per address, then one count per interval.
TEST_F(ConnectionLinesFixture, RefusedNewcomersArePrintedPerAddressAndCounted) {
    connect("192.0.2.3");
    for (int i = 0; i < 100; ++i)
        summary_.printer().print(Events::connectionRefused("8484", "192.0.2.9:" + std::to_string(50000 + i),
                                                           "the host is serving another device"));
    summary_.printer().print(Events::connectionRefused("8484", "192.0.2.10:50000", "busy"));
    EXPECT_EQ(linesOf(Events::Name::connectionRefused).size(), 4u);
    EXPECT_TRUE(linesOf(Events::Name::repeatedLinesSuppressed).empty());
    clock_->advance(4s);
    summary_.printDueCounts();
    EXPECT_TRUE(linesOf(Events::Name::repeatedLinesSuppressed).empty());
    clock_->advance(1s);
    summary_.printDueCounts();
    const auto counts = linesOf(Events::Name::repeatedLinesSuppressed);
    ASSERT_EQ(counts.size(), 1u);
    EXPECT_EQ(counts[0]["repeated_event"], Events::Name::connectionRefused);
    EXPECT_EQ(counts[0]["remote_address"], "192.0.2.9");
    EXPECT_EQ(counts[0]["count"], "97");
    EXPECT_TRUE(applicationSeesAClient());
}

}  // namespace
