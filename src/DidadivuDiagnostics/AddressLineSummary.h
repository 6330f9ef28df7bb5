#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Support/Clock.h"

namespace DidadivuDiagnostics {

// Decides, for lines that any client can make the host print once per
// connection it opens (accepted, refused, closed), which occurrences print
// and how many were left out, per IP address of the client: the first
// `linesPerKind` of a kind from one address print; later ones are counted,
// and a count is due at most once per `countInterval` for each address and
// kind (measured from the first occurrence left out since the last count).
// A kind that has been quiet for a whole `countInterval` from an address,
// with its count taken, prints its first lines again; a steady flood does
// not.
//
// The table is bounded: at most `maxAddresses` addresses are told apart.
// When it is full, an address quiet for a whole interval with nothing left
// to count makes room; otherwise a new address shares the entry
// `otherAddresses` (with one quota for all of them). A kind is a fixed
// identifier of the program (an event name), never client text; at most
// `maxKinds` of them per address, further ones share `otherKind`.
//
// Pure: time comes from the injected clock, and nothing is printed here.
// Not thread-safe; one owner.
class AddressLineSummary {
public:
    static constexpr int defaultLinesPerKind = 10;
    static constexpr std::chrono::seconds defaultCountInterval{5};
    static constexpr std::size_t maxAddresses = 32;
    static constexpr std::size_t maxKinds = 8;
    static constexpr std::string_view otherAddresses = "other";
    static constexpr std::string_view otherKind = "other";

    // How many lines of one kind from one address were left out since the
    // previous count.
    struct Count {
        std::string address;
        std::string kind;
        std::int64_t count = 0;
        friend bool operator==(const Count&, const Count&) = default;
    };

    explicit AddressLineSummary(std::shared_ptr<Support::Clock> clock, int linesPerKind = defaultLinesPerKind,
                                Support::Clock::Duration countInterval = defaultCountInterval);

    // One occurrence of `kind` from `address` (an IP address without port;
    // see addressOf): true when its line prints, false when it is left out
    // (and counted).
    bool admit(std::string_view address, std::string_view kind);
    // One occurrence whose line is left out whatever the quota says; counted.
    void leaveOut(std::string_view address, std::string_view kind);
    // An occurrence that admit left out was printed after all: it is no
    // longer counted (nothing when its count was taken already).
    void takeBack(std::string_view address, std::string_view kind);
    // The counts whose interval has passed, in table order; each starts
    // again from 0.
    std::vector<Count> takeDue();
    // Every count not yet taken, due or not.
    std::vector<Count> takeAll();
    // How many addresses the table tells apart now (the shared entry not included).
    std::size_t addressCount() const;

    // The IP address of a peer's address text: "192.0.2.5:50123" gives
    // "192.0.2.5", "[2001:db8::1]:50123" gives "2001:db8::1"; a text
    // without a port is taken as it stands.
    static std::string addressOf(std::string_view remoteAddress);

private:
    struct Kind {
        std::string name;
        int printed = 0;
        std::int64_t leftOut = 0;
        // When the first occurrence left out since the last count came.
        std::optional<Support::Clock::TimePoint> since;
        Support::Clock::TimePoint lastSeen{};
    };
    struct Entry {
        std::string address;
        std::vector<Kind> kinds;
        Support::Clock::TimePoint lastSeen{};
    };
    Kind& find(std::string_view address, std::string_view kind, Support::Clock::TimePoint now);
    Entry& entryFor(std::string_view address, Support::Clock::TimePoint now);
    bool isQuiet(const Entry& entry, Support::Clock::TimePoint now) const;
    void countLeftOut(Kind& kind, Support::Clock::TimePoint now);
    std::vector<Count> take(bool onlyDue);

    const std::shared_ptr<Support::Clock> clock_;
    const int linesPerKind_;
    const Support::Clock::Duration countInterval_;
    // The addresses told apart, then (last, once needed) the shared entry.
    std::vector<Entry> entries_;
};

}  // namespace DidadivuDiagnostics
