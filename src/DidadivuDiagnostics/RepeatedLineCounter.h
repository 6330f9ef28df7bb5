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

// Decides, for the lines of one connection, which occurrences of a kind of
// line print and how many were left out: the first `linesPerKind` of each
// kind print; later ones are counted, and a count is due at most once per
// `countInterval` for each kind (measured from the first occurrence left out
// since the kind's last count). A kind is a fixed identifier of the program
// (an event name), never client text; past `maxKinds` kinds, further ones
// share the kind `otherKind`.
//
// The counter follows the connection being served by its generation (a
// number that grows with each new connection, 0 before the first): moving
// on to a newer one hands back the previous one's counts and starts afresh.
//
// Pure: time comes from the injected clock, and nothing is printed here.
// Not thread-safe; one owner, serving one connection at a time.
class RepeatedLineCounter {
public:
    static constexpr int defaultLinesPerKind = 5;
    static constexpr std::chrono::seconds defaultCountInterval{5};
    static constexpr std::size_t maxKinds = 64;
    static constexpr std::string_view otherKind = "other";

    // How many lines of one kind were left out since its previous count.
    struct Count {
        std::string kind;
        std::int64_t count = 0;
        friend bool operator==(const Count&, const Count&) = default;
    };

    explicit RepeatedLineCounter(std::shared_ptr<Support::Clock> clock, int linesPerKind = defaultLinesPerKind,
                                 Support::Clock::Duration countInterval = defaultCountInterval);

    // One occurrence of `kind`: true when its line prints as usual, false
    // when it is left out (and counted).
    bool admit(std::string_view kind);
    // One occurrence of `kind` whose line is left out whatever the quota says
    // (a repeat that prints nothing new); counted.
    void leaveOut(std::string_view kind);
    // The counts whose interval has passed, in order of the kinds' first
    // occurrence; each starts again from 0.
    std::vector<Count> takeDue();
    // Every count not yet taken, due or not (the connection ended); each
    // starts again from 0. The quota of lines already printed stays used.
    std::vector<Count> takeAll();
    // A new connection: everything starts afresh.
    void reset() { kinds_.clear(); }

    // The connection `generation` is served from now on when it is newer than
    // the one served: the previous one's counts (every one not yet taken),
    // and everything starts afresh. Nothing for the generation served
    // already or an older one.
    std::vector<Count> beginConnection(std::uint64_t generation);
    // The connection `generation` ended: its counts not yet taken when it is
    // the one served (as takeAll), nothing when another one is by now.
    std::vector<Count> endConnection(std::uint64_t generation);
    // The generation of the connection served.
    std::uint64_t generation() const { return generation_; }

private:
    struct Kind {
        std::string name;
        int printed = 0;
        std::int64_t leftOut = 0;
        // When the first occurrence left out since the last count came.
        std::optional<Support::Clock::TimePoint> since;
    };
    Kind& find(std::string_view kind);
    void countLeftOut(Kind& kind);
    std::vector<Count> take(bool onlyDue);

    const std::shared_ptr<Support::Clock> clock_;
    const int linesPerKind_;
    const Support::Clock::Duration countInterval_;
    std::vector<Kind> kinds_;
    std::uint64_t generation_ = 0;
};

}  // namespace DidadivuDiagnostics
