#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DidadivuDiagnostics/AddressLineSummary.h"
#include "DidadivuDiagnostics/EventLinePrinter.h"
#include "DidadivuDiagnostics/HostEventFields.h"
#include "DidadivuDiagnostics/RepeatedLineCounter.h"
#include "Support/Clock.h"

namespace DidadivuDiagnostics {

// Keeps one connection from flooding the host's output: the lines of the
// kinds HostEvents::repeatedPerConnection that the connection being served
// makes the host print go through a RepeatedLineCounter, and what was left
// out is summarised by "didadivu_repeated_lines_suppressed" lines: at most
// once per count interval and kind while the connection goes on
// (printDueCounts, also at each line), and for the rest when it ends or is
// replaced.
//
// The lines any client causes once per connection it opens (accepted,
// refused, shutdown: HostEvents::summarisedPerAddress) go through an
// AddressLineSummary keyed by the client's IP address instead (the address
// of a shutdown line is that of its connection's accepted line), and their
// counts are printed with the address. The application follows the served
// client by these lines, so two rules keep what it believes right: an
// accepted line left out is printed late, before any other line of the
// session (but the statistics line) while its connection is still served
// and at the latest
// `lateAcceptedDelay` after it (printDueCounts); a closing shutdown line
// (any reason but "replaced") prints whenever the lines printed so far
// leave a client connected, and one whose accepted line was left out is
// left out with it otherwise. Every other line prints as it comes.
//
// Threads: any; one mutex guards the counters (which follow the connection
// served). The accepted, refused and shutdown lines are written under it, in
// the order their fate was decided; other lines are printed with it released.
class ConnectionLineSummary {
public:
    // How long an accepted line left out waits, at most, for its connection
    // to turn out to be the one served.
    static constexpr std::chrono::seconds lateAcceptedDelay{1};
    // The shutdown reason of a connection replaced by a newer one.
    static constexpr std::string_view replacedReason = HostEvents::replacedConnectionReason;

    ConnectionLineSummary(EventLinePrinter& target, std::shared_ptr<Support::Clock> clock,
                          int linesPerKind = RepeatedLineCounter::defaultLinesPerKind,
                          Support::Clock::Duration countInterval = RepeatedLineCounter::defaultCountInterval,
                          int linesPerAddress = AddressLineSummary::defaultLinesPerKind);
    ConnectionLineSummary(const ConnectionLineSummary&) = delete;
    ConnectionLineSummary& operator=(const ConnectionLineSummary&) = delete;

    // The printer for everything the connection's session writes: it stands
    // in front of the target and summarises the repeated kinds.
    EventLinePrinter& printer() { return printer_; }

    // The connection `generation` is served from now on: the counts of the
    // previous one are printed as its last, and counting starts afresh.
    // Nothing for the generation served already or an older one.
    void beginConnection(std::uint64_t generation);
    // The connection `generation` ended: its counts are printed (nothing
    // when another one is served by now).
    void endConnection(std::uint64_t generation);
    // A line of the connection `generation` (one not served yet is taken on
    // first); a line of an older connection is left out and counted, but
    // only when it is of a repeated kind.
    void print(const EventLine& line, std::uint64_t generation);
    // A repeat of the connection being served that prints nothing new: it is
    // counted as a left-out line of `kind`.
    void leaveOut(std::string_view kind);
    // Prints the counts whose interval has passed, and an accepted line
    // left out whose connection is still served after lateAcceptedDelay.
    void printDueCounts();

    static bool isRepeatedKind(std::string_view event);
    static bool isSummarisedPerAddress(std::string_view event);

private:
    // The counts that print before a line, gathered under mutex_ and printed after.
    struct Before {
        std::vector<RepeatedLineCounter::Count> counts;
        std::vector<AddressLineSummary::Count> addressCounts;
    };
    // An accepted line left out, of the connection `generation`.
    struct Withheld {
        std::uint64_t generation = 0;
        EventLine line;
        Support::Clock::TimePoint since{};
    };

    // The gate of printer_.
    bool admitLine(const EventLine& line);
    // Under mutex_: whether the line prints; due counts go to `counts`.
    bool admit(const EventLine& line, std::vector<RepeatedLineCounter::Count>& counts);
    // Under mutex_: whether a line of HostEvents::summarisedPerAddress prints.
    bool admitConnectionLine(const EventLine& line);
    // Under mutex_: prints the withheld accepted line of `generation` now,
    // when it is that of the connection served.
    void releaseWithheld(std::uint64_t generation);
    void printBefore(const Before& before);
    void printCounts(const std::vector<RepeatedLineCounter::Count>& counts, bool connectionEnded);

    EventLinePrinter& target_;
    EventLinePrinter printer_;
    const std::shared_ptr<Support::Clock> clock_;
    std::mutex mutex_;
    RepeatedLineCounter counter_;
    AddressLineSummary addresses_;
    std::optional<Withheld> withheld_;
    // The IP address of the connection served, from its accepted line.
    std::string servedAddress_;
    // Whether the lines printed so far leave a client connected (an accepted
    // line printed, no closing line after it).
    bool shownConnected_ = false;
};

}  // namespace DidadivuDiagnostics
