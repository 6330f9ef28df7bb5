#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "DidadivuDiagnostics/RepeatedLineCounter.h"
#include "DidadivuTransport/QuicDiagnostics.h"
#include "Support/Clock.h"

namespace DidadivuTransport {

// The transport's diagnostic lines that a client can cause once per frame
// it sends or datagram it is sent (a file chunk that does not decode, a
// datagram dropped from a full queue): the first few of each event
// of a connection are written to standard error as they come, the rest are
// counted and summarised by "didadivu_repeated_lines_suppressed" lines (at
// most once per count interval and event while the connection goes on, and
// the rest when it ends or the next connection's first line comes).
//
// Threads: any; one mutex guards the counter (which follows the connection
// served), and lines are written with it released.
class ConnectionDiagnosticSummary {
public:
    ConnectionDiagnosticSummary(
        QuicDiagnostics& diagnostics, std::shared_ptr<Support::Clock> clock,
        int linesPerKind = DidadivuDiagnostics::RepeatedLineCounter::defaultLinesPerKind,
        Support::Clock::Duration countInterval = DidadivuDiagnostics::RepeatedLineCounter::defaultCountInterval);

    // An always-written line of the connection `generation`.
    void always(std::uint64_t generation, std::string_view event, const QuicDiagnostics::Fields& fields);
    // The connection `generation` is the current one now: the counts of the
    // one before are written, and counting starts afresh.
    void beginConnection(std::uint64_t generation);
    // The connection `generation` ended: its counts are written.
    void endConnection(std::uint64_t generation);

private:
    using Counts = std::vector<DidadivuDiagnostics::RepeatedLineCounter::Count>;
    void writeCounts(const Counts& counts, bool connectionEnded);

    QuicDiagnostics& diagnostics_;
    std::mutex mutex_;
    DidadivuDiagnostics::RepeatedLineCounter counter_;
};

}  // namespace DidadivuTransport
