#include "DidadivuTransport/ConnectionDiagnosticSummary.h"

#include <string>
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
        ended = moveTo(generation);
        // A late line of an earlier connection counts with the current one.
        writes = counter_.admit(event);
        due = counter_.takeDue();
    }
    writeCounts(ended, true);
    writeCounts(due, false);
    if (writes) diagnostics_.always(event, fields);
}

ConnectionDiagnosticSummary::Counts ConnectionDiagnosticSummary::moveTo(std::uint64_t generation) {
    if (generation <= generation_) return {};
    Counts counts = counter_.takeAll();
    counter_.reset();
    generation_ = generation;
    return counts;
}

void ConnectionDiagnosticSummary::beginConnection(std::uint64_t generation) {
    Counts counts;
    {
        std::lock_guard lock(mutex_);
        counts = moveTo(generation);
    }
    writeCounts(counts, true);
}

void ConnectionDiagnosticSummary::endConnection(std::uint64_t generation) {
    Counts counts;
    {
        std::lock_guard lock(mutex_);
        if (generation != generation_) return;
        counts = counter_.takeAll();
    }
    writeCounts(counts, true);
}

void ConnectionDiagnosticSummary::writeCounts(const Counts& counts, bool connectionEnded) {
    for (const auto& count : counts) {
        diagnostics_.always(DidadivuDiagnostics::HostEvents::Name::repeatedLinesSuppressed,
                            {{"repeated_event", count.kind},
                             {"count", std::to_string(count.count)},
                             {"connection_ended", connectionEnded ? "true" : "false"}});
    }
}

}  // namespace DidadivuTransport
