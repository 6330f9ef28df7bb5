#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DidadivuApp/control/diagnostics/HostPerformanceSummary.h"
#include "DidadivuApp/control/diagnostics/RepeatingTimer.h"
#include "DidadivuApp/control/diagnostics/SystemLogSink.h"
#include "Support/Clock.h"
#include "Support/Uuid.h"

namespace DidadivuApp::Diagnostics {

// One sample of the host process and the stream.
struct HostPerformanceMetrics {
    double timestamp = 0;  // seconds since 1970 (UTC)
    std::int64_t elapsedSeconds = 0;
    double cpuPercent = 0;
    double memoryMB = 0;
    double fps = 0;
    double bitrateMbps = 0;
    std::int64_t connectedClients = 0;
    double encodeLatencyMs = 0;
    double captureLatencyMs = 0;
    std::int64_t droppedFrames = 0;
    std::int64_t networkErrors = 0;
};

// Keeps one CSV file per listening period in $XDG_STATE_HOME/Didadivu/performance:
// a header, then a row per sample. Keeps the newest 20 of its files. Samples
// over fixed thresholds are reported to the system log ("[HostPerf] " lines).
// Main thread only. File failures are ignored: the session goes on.
class HostPerformanceLogger {
public:
    using MetricsProvider = std::function<std::optional<HostPerformanceMetrics>()>;

    static constexpr int keptFileCount = 20;
    static constexpr const char* csvHeader =
        "timestamp,elapsed_sec,cpu_percent,memory_mb,fps,bitrate_mbps,connected_clients,encode_latency_ms,"
        "capture_latency_ms,dropped_frames,network_errors";

    HostPerformanceLogger(std::filesystem::path logDirectory, std::shared_ptr<Support::Clock> clock,
                          std::unique_ptr<RepeatingTimer> timer, std::shared_ptr<SystemLogSink> systemLog);
    // The application's logger: the XDG folder, the system clock, a Qt timer, syslog.
    HostPerformanceLogger();
    ~HostPerformanceLogger();

    HostPerformanceLogger(const HostPerformanceLogger&) = delete;
    HostPerformanceLogger& operator=(const HostPerformanceLogger&) = delete;

    static std::filesystem::path defaultLogDirectory();  // Support::logsDirectory() / "performance"
    const std::filesystem::path& logDirectory() const { return logDirectory_; }
    const std::optional<std::filesystem::path>& logFile() const { return logFile_; }
    // Whole seconds since the session started; 0 without a session.
    std::int64_t elapsedSeconds() const;
    // Wall-clock seconds since 1970 from the logger's clock.
    double nowSeconds() const;

    // Ends a running session, then starts a new file named
    // "host_<id>_<yyyy-MM-ddTHH-mm-ssZ>.csv" holding the header, and prunes.
    void startSession(const Support::Uuid& sessionId);
    // Samples every `intervalMs`; a sample from `provider` is written and
    // checked against the thresholds, none is skipped.
    void startPeriodicLogging(int intervalMs, MetricsProvider provider);
    void stopPeriodicLogging();
    // Appends one row to the session's file (nothing without a session or file).
    void logMetrics(const HostPerformanceMetrics& metrics);
    // Stops sampling and forgets the file; the file stays on disk.
    void stopSession();

    // The row as written, with its line feed.
    static std::string formatRow(const HostPerformanceMetrics& metrics);
    // The threshold warnings of one sample, in order.
    static std::vector<std::string> anomalyLines(const HostPerformanceMetrics& metrics);
    // Whether `fileName` is one of this logger's session files.
    static bool isSessionFileName(const std::string& fileName);
    // Reads a session file back; never fails (all zero when unreadable or empty).
    static HostPerformanceSummary analyzeLogFile(const std::filesystem::path& file);

private:
    void pruneOldLogFiles(int keeping);
    void checkAnomalies(const HostPerformanceMetrics& metrics);

    std::filesystem::path logDirectory_;
    std::shared_ptr<Support::Clock> clock_;
    std::unique_ptr<RepeatingTimer> timer_;
    std::shared_ptr<SystemLogSink> systemLog_;
    std::optional<std::filesystem::path> logFile_;
    std::optional<std::uint64_t> sessionStartMicros_;
};

}  // namespace DidadivuApp::Diagnostics
