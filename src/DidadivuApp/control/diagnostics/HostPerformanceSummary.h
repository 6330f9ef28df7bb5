#pragma once

#include <cstdint>

#include <QString>

namespace DidadivuApp::Diagnostics {

// The figures of one listening period's performance file. All zero for a
// missing or empty file.
struct HostPerformanceSummary {
    std::int64_t durationSeconds = 0;
    double avgCpuPercent = 0;
    double maxCpuPercent = 0;
    double avgMemoryMB = 0;
    double maxMemoryMB = 0;
    double avgFps = 0;
    double minFps = 0;
    double avgBitrateMbps = 0;
    double avgEncodeLatencyMs = 0;
    std::int64_t maxConnectedClients = 0;
    std::int64_t totalDroppedFrames = 0;
    std::int64_t totalNetworkErrors = 0;
    std::int64_t sampleCount = 0;

    // The twelve-line text block added to the application log.
    QString toFormattedString() const;

    friend bool operator==(const HostPerformanceSummary&, const HostPerformanceSummary&) = default;
};

}  // namespace DidadivuApp::Diagnostics
