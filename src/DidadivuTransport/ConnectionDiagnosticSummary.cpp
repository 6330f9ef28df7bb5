/*
 * Thins out repeated diagnostic lines: a counter, used under the mutex, decides whether a line is
 * written and which counts are to be reported. Each public method takes those counts into locals
 * and writes them once the mutex is released, so slow output does not hold up other threads at the
 * lock.
 */
#include "DidadivuTransport/ConnectionDiagnosticSummary.h"

#include <utility>

#include "DidadivuDiagnostics/HostEvents.h"

namespace DidadivuTransport {

ConnectionDiagnosticSummary::ConnectionDiagnosticSummary(QuicDiagnostics& diagnostics,
                                                         std::shared_ptr<Support::Clock> clock, int linesPerKind,
                                                         Support::Clock::Duration countInterval)
    : diagnostics_(diagnostics), counter_(std::move(clock), linesPerKind, countInterval) {}

void ConnectionDiagnosticSummary::always(std::uint64_t generation, std::string_view event,
                                         const QuicDiagnostics::Fields& fields) {
    Counts ended;
    Counts due;
    bool writes = false;
    {
        std::lock_guard lock(mutex_);
        // Comes before admit, so that the counts of a connection being replaced are taken out
        // before this line is counted.
        ended = counter_.beginConnection(generation);
        // A late line of an earlier connection counts with the current one.
        writes = counter_.admit(event);
        due = counter_.takeDue();
    }
    // Counts of an ended connection go first, then those now due, and the line itself last.
    writeCounts(ended, true);
    writeCounts(due, false);
    if (writes) diagnostics_.always(event, fields);
}

void ConnectionDiagnosticSummary::beginConnection(std::uint64_t generation) {
    Counts counts;
    {
        std::lock_guard lock(mutex_);
        counts = counter_.beginConnection(generation);
    }
    writeCounts(counts, true);
}

void ConnectionDiagnosticSummary::endConnection(std::uint64_t generation) {
    Counts counts;
    {
        std::lock_guard lock(mutex_);
        counts = counter_.endConnection(generation);
    }
    writeCounts(counts, true);
}

// Writes straight to diagnostics_, so the summaries are not counted or held back themselves. Empty
// counts write nothing.
void ConnectionDiagnosticSummary::writeCounts(const Counts& counts, bool connectionEnded) {
    for (const auto& count : counts) {
        const auto line =
            DidadivuDiagnostics::HostEvents::repeatedLinesSuppressed(count.kind, count.count, connectionEnded);
        diagnostics_.always(line.event, line.fields);
    }
}

}  // namespace DidadivuTransport
