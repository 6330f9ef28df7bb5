#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "DidadivuHost/session/ConnectionGrace.h"
#include "fakes/ManualClock.h"

// The grace after a handshake, on a hand-moved clock: who gets one, what a
// grace left unused costs its address, and what pressure from many
// addresses does.

namespace {

using namespace std::chrono_literals;
using DidadivuHost::Session::ConnectionGrace;
using Kind = ConnectionGrace::Kind;

class ConnectionGraceTest : public ::testing::Test {
protected:
    std::shared_ptr<Fakes::ManualClock> clock = std::make_shared<Fakes::ManualClock>();
    ConnectionGrace grace{clock};
    std::uint64_t next = 1;

    // A connection from `address` is served; returns its generation.
    std::uint64_t serve(const std::string& address, Kind expected) {
        const std::uint64_t generation = next++;
        EXPECT_EQ(grace.begin(generation, address), expected) << address;
        return generation;
    }
};

TEST_F(ConnectionGraceTest, AGraceLastsTwoSecondsAndOneLeftUnusedBarsItsAddressForAMinute) {
    const auto first = serve("192.0.2.5:4000", Kind::own);
    EXPECT_TRUE(grace.protects(first));
    clock->advance(1999ms);
    EXPECT_TRUE(grace.protects(first));
    EXPECT_FALSE(grace.isBarred("192.0.2.5:1"));
    clock->advance(1ms);
    EXPECT_FALSE(grace.protects(first)) << "the grace has passed";
    EXPECT_TRUE(grace.isBarred("192.0.2.5:1")) << "whatever the port";
    EXPECT_FALSE(grace.isBarred("192.0.2.6:1"));

    // Barred for 60 s from the end of the grace it wasted.
    clock->advance(30s);
    serve("192.0.2.5:4001", Kind::none);
    clock->advance(30s);
    EXPECT_FALSE(grace.isBarred("192.0.2.5:1"));
    serve("192.0.2.5:4002", Kind::own);
}

TEST_F(ConnectionGraceTest, AGraceUsedInTimeCostsNothingAndGivesTheAddressHistory) {
    const auto phone = serve("192.0.2.5:4000", Kind::own);
    clock->advance(500ms);
    grace.use(phone);
    EXPECT_TRUE(grace.protects(phone)) << "it keeps its place until the grace passes";
    clock->advance(2s);
    EXPECT_FALSE(grace.protects(phone));
    grace.end(phone);
    EXPECT_FALSE(grace.isBarred("192.0.2.5:1"));
    // A use that comes too late does not undo the cost.
    const auto late = serve("192.0.2.5:4001", Kind::own);
    clock->advance(3s);
    grace.use(late);
    EXPECT_TRUE(grace.isBarred("192.0.2.5:1"));
}

TEST_F(ConnectionGraceTest, AConnectionThatEndsOrIsReplacedUnusedCostsItsAddress) {
    // Closed before its grace ran out.
    const auto closed = serve("192.0.2.5:4000", Kind::own);
    clock->advance(100ms);
    grace.end(closed);
    EXPECT_TRUE(grace.isBarred("192.0.2.5:1"));

    // The same device reconnecting: the newcomer still gets its grace, then
    // the unused one before it bars the address, so a third gets none.
    const auto first = serve("198.51.100.7:1", Kind::own);
    const auto second = serve("198.51.100.7:2", Kind::own);
    EXPECT_FALSE(grace.protects(first)) << "no longer served";
    EXPECT_TRUE(grace.protects(second));
    serve("198.51.100.7:3", Kind::none);
}

// Under pressure an address without history keeps its place only from its
// connection's first valid message on: a silent one holds nothing and costs
// its address nothing, but keeps the pressure up; one that spoke and did
// not ask costs its address like any unused grace.
TEST_F(ConnectionGraceTest, UnderPressureAConnectionWithoutHistoryKeepsItsPlaceFromItsFirstWord) {
    // An address whose connection once asked in time.
    const auto known = serve("203.0.113.1:1", Kind::own);
    grace.use(known);
    grace.end(known);

    // Four strangers let their graces pass within a minute.
    for (int i = 1; i <= 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(grace.underPressure());
        const auto stranger = serve("192.0.2." + std::to_string(i) + ":1", Kind::own);
        clock->advance(2s);
        grace.end(stranger);
    }
    EXPECT_TRUE(grace.underPressure());

    const auto silent = serve("192.0.2.100:1", Kind::fromWord);
    EXPECT_FALSE(grace.protects(silent)) << "a bare handshake holds nothing";
    grace.end(silent);
    EXPECT_FALSE(grace.isBarred("192.0.2.100:2")) << "it held nothing";

    const auto phone = serve("192.0.2.101:1", Kind::fromWord);
    clock->advance(5ms);
    grace.speak(phone);
    EXPECT_TRUE(grace.protects(phone));
    clock->advance(1s);
    grace.use(phone);
    EXPECT_TRUE(grace.protects(phone));
    clock->advance(1s);
    EXPECT_FALSE(grace.protects(phone)) << "2 s after its handshake";

    const auto talker = serve("192.0.2.102:1", Kind::fromWord);
    grace.speak(talker);
    clock->advance(2s);
    EXPECT_FALSE(grace.protects(talker));
    EXPECT_TRUE(grace.isBarred("192.0.2.102:2")) << "it held the place and did not ask";

    serve("203.0.113.1:2", Kind::own);  // history keeps its own grace
    serve("192.0.2.1:2", Kind::none);   // barred

    // Silent connections keep the pressure up; it passes a minute after the last.
    for (int i = 0; i < 8; ++i) {
        clock->advance(10s);
        grace.end(serve("198.51.100." + std::to_string(i) + ":1", Kind::fromWord));
    }
    EXPECT_TRUE(grace.underPressure());
    clock->advance(60s);
    EXPECT_FALSE(grace.underPressure());
    serve("192.0.2.103:1", Kind::own);
}

TEST_F(ConnectionGraceTest, TheTableStaysBoundedAndKeepsBarsInForceOverIdleRecords) {
    ConnectionGrace::Timing timing;
    timing.maxAddresses = 4;
    timing.pressureThreshold = 1000;  // no pressure in this test
    ConnectionGrace small(clock, timing);
    std::uint64_t generation = 1;
    auto wasted = [&](const std::string& address) {
        small.begin(generation, address);
        small.end(generation++);
    };
    // Two bars that have run out, two in force.
    wasted("192.0.2.1:1");
    wasted("192.0.2.2:1");
    clock->advance(61s);
    wasted("192.0.2.3:1");
    wasted("192.0.2.4:1");
    // New addresses take the places of the records that say nothing any more.
    for (const char* address : {"198.51.100.1:1", "198.51.100.2:1"}) {
        small.begin(generation, std::string(address));
        small.use(generation);
        small.end(generation++);
    }
    EXPECT_EQ(small.addressCount(), 4u);
    EXPECT_TRUE(small.isBarred("192.0.2.3:1"));
    EXPECT_TRUE(small.isBarred("192.0.2.4:1"));
    // However many come, the table stays bounded.
    for (int i = 0; i < 100; ++i) {
        wasted("203.0.113." + std::to_string(i) + ":1");
        clock->advance(1ms);
        EXPECT_LE(small.addressCount(), 4u);
    }
}

TEST_F(ConnectionGraceTest, AddressesAreKeptByIPAndIPv6ByItsSlash64) {
    struct Case {
        std::string address;
        std::string key;
    };
    const std::vector<Case> cases = {
        {"192.0.2.5:4000", "192.0.2.5"},
        {"192.0.2.5", "192.0.2.5"},
        {"[2001:db8:1:2::1]:4000", "v6:20010db800010002"},
        {"[2001:db8:1:2:ffff::9]:5", "v6:20010db800010002"},
        {"[2001:db8:1:3::1]:4000", "v6:20010db800010003"},
        {"", ""},
        {"not an address:12", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ConnectionGrace::addressKey(c.address), c.key) << c.address;

    // A connection without a known address gets no grace, and a newcomer
    // without one counts as barred.
    serve("", Kind::none);
    EXPECT_TRUE(grace.isBarred(std::nullopt));
}

}  // namespace
