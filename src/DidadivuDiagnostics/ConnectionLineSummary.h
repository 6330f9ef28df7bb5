#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DidadivuDiagnostics/EventLinePrinter.h"
#include "DidadivuDiagnostics/RepeatedLineCounter.h"
#include "Support/Clock.h"

namespace DidadivuDiagnostics {

// Keeps one connection from flooding the host's output: the lines of the
// kinds HostEvents::repeatedPerConnection that the connection being served
// makes the host print go through a RepeatedLineCounter, and what was left
// out is summarised by "didadivu_repeated_lines_suppressed" lines: at most
// once per count interval and kind while the connection goes on
// (printDueCounts, also at each line), and for the rest when it ends or is
// replaced. Every other line prints as it comes.
//
// Threads: any; one mutex guards the counter (which follows the connection
// served), and lines are printed with it released.
class ConnectionLineSummary {
public:
    ConnectionLineSummary(EventLinePrinter& target, std::shared_ptr<Support::Clock> clock,
                          int linesPerKind = RepeatedLineCounter::defaultLinesPerKind,
                          Support::Clock::Duration countInterval = RepeatedLineCounter::defaultCountInterval);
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
    // Prints the counts whose interval has passed.
    void printDueCounts();

    static bool isRepeatedKind(std::string_view event);

private:
    // Under mutex_: whether the line prints; due counts go to `counts`.
    bool admit(const EventLine& line, std::vector<RepeatedLineCounter::Count>& counts);
    void printCounts(const std::vector<RepeatedLineCounter::Count>& counts, bool connectionEnded);

    EventLinePrinter& target_;
    EventLinePrinter printer_;
    std::mutex mutex_;
    RepeatedLineCounter counter_;
};

}  // namespace DidadivuDiagnostics
