/*
 * Drives AddressLineSummary on a manual clock that the tests advance themselves. A call to admit
 * either spends one of the few prints that a pair of address and kind has, or adds one to the
 * count of that pair; takeDue and takeAll hand the counts over and clear them. The tests cover the
 * quota, the interval, the way back to a fresh quota and the limit on the number of addresses,
 * then the parsing that yields the address.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "DidadivuDiagnostics/AddressLineSummary.h"
#include "fakes/ManualClock.h"

using DidadivuDiagnostics::AddressLineSummary;
using namespace std::chrono_literals;

namespace {

using Counts = std::vector<AddressLineSummary::Count>;

constexpr char accepted[] = "accepted";
constexpr char refused[] = "refused";

class AddressLineSummaryTest : public ::testing::Test {
protected:
    // How many of `n` occurrences from `address` print.
    int printed(const std::string& address, const std::string& kind, int n) {
        int count = 0;
        // admit returns whether the line prints, so each true adds 1 here.
        for (int i = 0; i < n; ++i) count += summary_.admit(address, kind);
        return count;
    }

    std::shared_ptr<Fakes::ManualClock> clock_ = std::make_shared<Fakes::ManualClock>();
    // Three prints per pair, then a count every five seconds; the numbers expected below follow
    // from these two. It must stay below clock_, since members are initialised in order and it
    // takes the clock.
    AddressLineSummary summary_{clock_, 3, 5s};
};

TEST_F(AddressLineSummaryTest, TheFirstFewOfAKindFromAnAddressPrintAndTheRestAreCounted) {
    EXPECT_EQ(printed("192.0.2.5", accepted, 1000), 3);
    // Each kind and each address has a quota of its own.
    EXPECT_EQ(printed("192.0.2.5", refused, 10), 3);
    EXPECT_EQ(printed("192.0.2.6", accepted, 10), 3);
    // Counts one line straight away without asking for quota: this pair has printed nothing, yet
    // shows a count of 1 below.
    summary_.leaveOut("192.0.2.6", refused);
    EXPECT_EQ(summary_.takeAll(), (Counts{{"192.0.2.5", accepted, 997},
                                          {"192.0.2.5", refused, 7},
                                          {"192.0.2.6", accepted, 7},
                                          {"192.0.2.6", refused, 1}}));
    EXPECT_TRUE(summary_.takeAll().empty());
}

TEST_F(AddressLineSummaryTest, ACountIsDueOncePerIntervalWhileTheFloodGoesOn) {
    printed("192.0.2.5", refused, 5);  // 2 left out
    clock_->advance(4s);
    printed("192.0.2.5", refused, 5);
    EXPECT_TRUE(summary_.takeDue().empty());
    clock_->advance(1s);
    // 2 from the first burst and all 5 of the second, since the quota was already spent.
    EXPECT_EQ(summary_.takeDue(), (Counts{{"192.0.2.5", refused, 7}}));
    EXPECT_TRUE(summary_.takeDue().empty());
    // The flood goes on: no new quota, one count per interval.
    clock_->advance(3s);
    EXPECT_EQ(printed("192.0.2.5", refused, 4), 0);
    clock_->advance(4s);
    EXPECT_EQ(printed("192.0.2.5", refused, 1), 0);
    // At 12s, seven seconds have passed since the last take but only four since the first line
    // left out after it, at 8s. The interval runs from that line, so the count is due at 13s.
    EXPECT_TRUE(summary_.takeDue().empty());
    clock_->advance(1s);
    EXPECT_EQ(summary_.takeDue(), (Counts{{"192.0.2.5", refused, 5}}));
}

TEST_F(AddressLineSummaryTest, AKindQuietForAWholeIntervalPrintsAgainOnceItsCountIsTaken) {
    printed("192.0.2.5", accepted, 4);
    clock_->advance(6s);
    // The count is not taken yet: the quota stays used.
    EXPECT_EQ(printed("192.0.2.5", accepted, 1), 0);
    // One of the first four and the single later one.
    EXPECT_EQ(summary_.takeDue(), (Counts{{"192.0.2.5", accepted, 2}}));
    clock_->advance(5s);
    EXPECT_EQ(printed("192.0.2.5", accepted, 4), 3);
}

TEST_F(AddressLineSummaryTest, TheTableIsBoundedAndANewAddressPrintsAgain) {
    const auto address = [](std::size_t i) {
        return "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256);
    };
    for (std::size_t i = 0; i < AddressLineSummary::maxAddresses; ++i) EXPECT_EQ(printed(address(i), refused, 5), 3);
    EXPECT_EQ(summary_.addressCount(), AddressLineSummary::maxAddresses);
    // Every further address shares one entry, and one quota, while the others flood.
    int sharedPrinted = 0;
    for (std::size_t i = AddressLineSummary::maxAddresses; i < 10'000; ++i)
        sharedPrinted += printed(address(i), refused, 1);
    EXPECT_EQ(sharedPrinted, 3);
    EXPECT_EQ(summary_.addressCount(), AddressLineSummary::maxAddresses);
    const Counts counts = summary_.takeAll();
    // Each address in the table left out 5 - 3 = 2 lines and so has a count; the shared entry adds
    // one more and comes last.
    ASSERT_EQ(counts.size(), AddressLineSummary::maxAddresses + 1);
    EXPECT_EQ(counts.back(), (AddressLineSummary::Count{std::string(AddressLineSummary::otherAddresses), refused,
                                                        10'000 - AddressLineSummary::maxAddresses - 3}));

    // Addresses that went quiet make room: a new one prints again.
    clock_->advance(5s);
    EXPECT_EQ(printed("198.51.100.1", refused, 5), 3);
    // The newcomer took the place of a quiet address, so the table is still exactly full.
    EXPECT_EQ(summary_.addressCount(), AddressLineSummary::maxAddresses);
    EXPECT_EQ(summary_.takeAll(), (Counts{{"198.51.100.1", refused, 2}}));
}

TEST(AddressLineSummaryAddressOf, ThePortIsCutOff) {
    // Only a bracketed address or one with a single colon loses a port. A bare IPv6 address stays
    // whole, as does one whose bracket is never closed.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"192.0.2.5:50123", "192.0.2.5"},
        {"[2001:db8::1]:50123", "2001:db8::1"},
        {"2001:db8::1", "2001:db8::1"},
        {"192.0.2.5", "192.0.2.5"},
        {"", ""},
        {"[2001:db8::1", "[2001:db8::1"},
    };
    for (const auto& [text, address] : cases) EXPECT_EQ(AddressLineSummary::addressOf(text), address) << text;
}

}  // namespace
