#pragma once

#include <QString>
#include <cstdint>

#include "DidadivuDiagnostics/StatsLine.h"

namespace DidadivuApp::Diagnostics {

// Input latency as the host's statistics line reports it.
struct InputLatencyStats {
    std::int64_t count = 0;
    double averageMs = 0;
    double p95Ms = 0;

    // "No input latency samples" for a count below 1, else
    // "avg 12.3 ms · p95 20.0 ms · n=3".
    QString formattedSummary() const;

    // The figures of the statistics: a missing one is 0.
    static InputLatencyStats of(const DidadivuDiagnostics::HostEvents::StatsReading& statistics);

    friend bool operator==(const InputLatencyStats&, const InputLatencyStats&) = default;
};

}  // namespace DidadivuApp::Diagnostics
