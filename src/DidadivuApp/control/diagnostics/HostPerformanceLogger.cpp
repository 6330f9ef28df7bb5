/*
 * Writes performance samples to one CSV file per session, warns the system log about samples
 * beyond fixed thresholds, and reads such a file back into a summary. startSession sets the path
 * and start time that logMetrics and elapsedSeconds depend on. After startPeriodicLogging, a timer
 * tick asks the provider for a sample, appends it and checks it; stopSession stops the timer and
 * clears both values. The column order is shared by csvHeader, formatRow and the field indices in
 * analyzeLogFile, so the three must change together.
 */
#include "DidadivuApp/control/diagnostics/HostPerformanceLogger.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <fstream>
#include <limits>
#include <regex>
#include <sstream>
#include <system_error>
#include <vector>

#include "Support/AtomicFile.h"
#include "Support/FixedFormat.h"
#include "Support/Paths.h"
#include "Support/PrivateFolders.h"

namespace DidadivuApp::Diagnostics {

namespace {

// ISO 8601 UTC, whole seconds: 2025-03-07T14:05:09Z (`separator` between the time fields).
std::string isoUtc(double secondsSince1970, char separator) {
    // Rounding down keeps times before 1970 in the right second: -0.5 becomes -1, not 0. A value
    // that is not finite cannot be cast to time_t, so it falls back to 1970-01-01T00:00:00Z.
    const double floored = std::floor(secondsSince1970);
    std::time_t t = std::isfinite(floored) ? static_cast<std::time_t>(floored) : 0;
    std::tm parts{};
    gmtime_r(&t, &parts);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d%c%02d%c%02dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, separator, parts.tm_min, separator, parts.tm_sec);
    return buffer;
}

// One decimal place for the fractional CSV columns and the warning texts, so a row and its warning
// show the same figure.
std::string one(double value) { return Support::formatFixed(value, 1); }

// A whole field as a finite decimal number: optional sign, digits, optional
// fraction and exponent; no spaces.
std::optional<double> parseDecimal(std::string_view field) {
    if (field.empty()) return std::nullopt;
    std::string_view body = field;
    // from_chars accepts a leading minus but no plus, so the plus is removed here. The next sign
    // is checked as well, otherwise "+-5" would be read as -5.
    if (body.front() == '+') {
        body.remove_prefix(1);
        if (body.empty() || body.front() == '-' || body.front() == '+') return std::nullopt;
    }
    double value = 0;
    const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
    // The end check rejects trailing text such as "12.3abc". The finite check is needed because
    // from_chars also accepts "inf" and "nan", which would spoil the sums.
    if (ec != std::errc() || end != body.data() + body.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// A whole field as a 64-bit integer with one optional leading sign.
std::optional<std::int64_t> parseInteger(std::string_view field) {
    if (field.empty()) return std::nullopt;
    std::string_view body = field;
    if (body.front() == '+') {
        body.remove_prefix(1);
        if (body.empty() || body.front() == '-') return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
    // A number outside the 64-bit range is reported through ec and gives none, as does "3.5",
    // where parsing stops at the point.
    if (ec != std::errc() || end != body.data() + body.size()) return std::nullopt;
    return value;
}

// Splits at every line break (LF, CR, VT, FF, NEL, LS, PS).
std::vector<std::string_view> splitLines(std::string_view text) {
    // The views point into the caller's text, which must outlive them. CR LF counts as two breaks
    // and leaves an empty line between them, which analyzeLogFile skips.
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        std::size_t width = 0;
        if (c == '\n' || c == '\r' || c == '\v' || c == '\f') {
            width = 1;
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
            width = 2;
        } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                    static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            width = 3;
        }
        if (width == 0) {
            ++i;
            continue;
        }
        lines.push_back(text.substr(start, i - start));
        i += width;
        start = i;
    }
    // The rest after the last break is kept even when empty: "a\nb\n" gives "a", "b" and "".
    lines.push_back(text.substr(start));
    return lines;
}

// Empty fields are kept so that column positions hold: "a,,b" gives three fields. There is no
// quoting, which suits rows made only of numbers and a timestamp.
std::vector<std::string_view> splitFields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
        const auto comma = line.find(',', start);
        if (comma == std::string_view::npos) {
            fields.push_back(line.substr(start));
            return fields;
        }
        fields.push_back(line.substr(start, comma - start));
        start = comma + 1;
    }
}

}  // namespace

HostPerformanceLogger::HostPerformanceLogger(std::filesystem::path logDirectory, std::shared_ptr<Support::Clock> clock,
                                             std::unique_ptr<RepeatingTimer> timer,
                                             std::shared_ptr<SystemLogSink> systemLog)
    : logDirectory_(std::move(logDirectory)),
      clock_(std::move(clock)),
      timer_(std::move(timer)),
      systemLog_(std::move(systemLog)) {}

HostPerformanceLogger::HostPerformanceLogger()
    : HostPerformanceLogger(defaultLogDirectory(), Support::SystemClock::shared(), std::make_unique<QtRepeatingTimer>(),
                            std::make_shared<SyslogSink>()) {}

HostPerformanceLogger::~HostPerformanceLogger() {
    // The timer's callback holds a raw pointer to this logger, so it must not fire during or after
    // destruction. No "Logging stopped" line is written here; only stopSession does that.
    if (timer_) timer_->stop();
}

std::filesystem::path HostPerformanceLogger::defaultLogDirectory() { return Support::logsDirectory() / "performance"; }

double HostPerformanceLogger::nowSeconds() const { return static_cast<double>(clock_->wallMicros()) / 1e6; }

std::int64_t HostPerformanceLogger::elapsedSeconds() const {
    if (!sessionStartMicros_) return 0;
    const auto now = clock_->wallMicros();
    // The wall clock can be set back during a session. The values are unsigned, so subtracting
    // then would wrap to a huge duration; 0 is returned instead.
    if (now <= *sessionStartMicros_) return 0;
    return static_cast<std::int64_t>((now - *sessionStartMicros_) / 1'000'000);
}

void HostPerformanceLogger::startSession(const Support::Uuid& sessionId) {
    // The old session must end before its start time and path are overwritten, since its closing
    // line reports both.
    stopSession();
    sessionStartMicros_ = clock_->wallMicros();
    try {
        Support::createPrivateFolders(logDirectory_);
    } catch (const std::exception&) {
        // The file below cannot be made either; rows are dropped.
    }
    // The time fields are joined with '-' instead of the ':' used in rows. The name has to match
    // the pattern in isSessionFileName, or pruning will pass the file over.
    const std::string name =
        "host_" + sessionId.string() + "_" + isoUtc(static_cast<double>(*sessionStartMicros_) / 1e6, '-') + ".csv";
    logFile_ = logDirectory_ / name;
    try {
        // The path is already set when this write fails. logMetrics then finds no regular file
        // there and drops the rows. Mode 0600 limits the file to its owner.
        Support::atomicReplaceFile(*logFile_, std::string(csvHeader) + "\n", 0600);
    } catch (const std::exception&) {
        // Rows will be dropped; the session goes on.
    }
    systemLog_->write(SystemLogSink::Severity::info, "[HostPerf] Logging started: " + logFile_->string());
    // Pruning comes after the new file is created, so that file counts towards the 20 kept.
    pruneOldLogFiles(keptFileCount);
}

bool HostPerformanceLogger::isSessionFileName(const std::string& fileName) {
    // Compiled once and reused for each directory entry. The whole name must match, with uppercase
    // hex digits; a file that fails the match is not deleted by pruning.
    static const std::regex pattern(
        "host_[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}_"
        "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}-[0-9]{2}-[0-9]{2}Z\\.csv");
    return std::regex_match(fileName, pattern);
}

// Collects the session files, sorts them newest first, moves the current one to the front and
// deletes those from index `keeping` on. With 23 files and 20 to keep, indices 20 to 22 are
// removed.
void HostPerformanceLogger::pruneOldLogFiles(int keeping) {
    struct Candidate {
        std::filesystem::path path;
        std::filesystem::file_time_type modified;
    };
    std::vector<Candidate> files;
    std::error_code error;
    std::filesystem::directory_iterator it(logDirectory_, error);
    if (error) return;
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error) return;
        const auto& entry = *it;
        std::error_code statusError;
        // Only regular files of our own naming; links, folders and other files stay.
        if (!entry.is_regular_file(statusError) || entry.is_symlink(statusError)) continue;
        if (!isSessionFileName(entry.path().filename().string())) continue;
        std::error_code timeError;
        auto modified = entry.last_write_time(timeError);
        // A file whose time cannot be read counts as the oldest, so it is among the first to go.
        if (timeError) modified = std::filesystem::file_time_type::min();
        files.push_back({entry.path(), modified});
    }
    if (files.size() <= static_cast<std::size_t>(std::max(keeping, 0))) return;
    std::stable_sort(files.begin(), files.end(),
                     [](const Candidate& a, const Candidate& b) { return a.modified > b.modified; });
    // The file just created is kept whatever the clocks say.
    if (logFile_) {
        auto own = std::find_if(files.begin(), files.end(), [&](const Candidate& c) { return c.path == *logFile_; });
        // The rotation moves only the current file and leaves the others in order: A, B, own, C
        // becomes own, A, B, C.
        if (own != files.end()) std::rotate(files.begin(), own, own + 1);
    }
    for (std::size_t i = static_cast<std::size_t>(keeping); i < files.size(); ++i) {
        std::error_code removeError;
        std::filesystem::remove(files[i].path, removeError);
    }
}

void HostPerformanceLogger::startPeriodicLogging(int intervalMs, MetricsProvider provider) {
    // Stopping first means a second call replaces the earlier interval and provider.
    timer_->stop();
    // The callback does not check for a session: without one logMetrics drops the row, but
    // checkAnomalies still sends its warnings.
    timer_->start(intervalMs, [this, provider = std::move(provider)] {
        if (!provider) return;
        const auto sample = provider();
        if (!sample) return;
        logMetrics(*sample);
        checkAnomalies(*sample);
    });
}

void HostPerformanceLogger::stopPeriodicLogging() { timer_->stop(); }

// Writes eleven fields in the order of csvHeader. analyzeLogFile picks them by index, for example
// cpuPercent at 2 and networkErrors at 10.
std::string HostPerformanceLogger::formatRow(const HostPerformanceMetrics& m) {
    return isoUtc(m.timestamp, ':') + "," + std::to_string(m.elapsedSeconds) + "," + one(m.cpuPercent) + "," +
           one(m.memoryMB) + "," + one(m.fps) + "," + one(m.bitrateMbps) + "," + std::to_string(m.connectedClients) +
           "," + one(m.encodeLatencyMs) + "," + one(m.captureLatencyMs) + "," + std::to_string(m.droppedFrames) + "," +
           std::to_string(m.networkErrors) + "\n";
}

void HostPerformanceLogger::logMetrics(const HostPerformanceMetrics& metrics) {
    if (!logFile_) return;
    std::error_code error;
    // A file that is gone (or is no longer a file) drops the row.
    if (!std::filesystem::is_regular_file(*logFile_, error)) return;
    // The file is opened and closed for each row, so no row waits in a stream buffer between
    // samples.
    std::ofstream out(*logFile_, std::ios::binary | std::ios::app);
    if (!out) return;
    out << formatRow(metrics);
}

// The comparisons are strict, so exactly 80.0% CPU or 30.0 fps gives no warning. They use the
// unrounded value: 80.04 does warn, yet prints as 80.0%. A rate of 0 fps is not reported as low.
std::vector<std::string> HostPerformanceLogger::anomalyLines(const HostPerformanceMetrics& m) {
    std::vector<std::string> lines;
    if (m.cpuPercent > 80.0) lines.push_back("[HostPerf] HIGH_CPU: " + one(m.cpuPercent) + "%");
    if (m.memoryMB > 500.0) lines.push_back("[HostPerf] HIGH_MEMORY: " + one(m.memoryMB) + " MB");
    if (m.fps > 0.0 && m.fps < 30.0) lines.push_back("[HostPerf] LOW_FPS: " + one(m.fps));
    if (m.encodeLatencyMs > 50.0) lines.push_back("[HostPerf] HIGH_ENCODE_LATENCY: " + one(m.encodeLatencyMs) + " ms");
    return lines;
}

void HostPerformanceLogger::checkAnomalies(const HostPerformanceMetrics& metrics) {
    for (const auto& line : anomalyLines(metrics)) systemLog_->write(SystemLogSink::Severity::warning, line);
}

void HostPerformanceLogger::stopSession() {
    // The timer stops first so that no sample arrives while the session is being closed.
    timer_->stop();
    // Must run before the resets below, because elapsedSeconds needs the start time. Without a
    // session nothing is logged, which lets startSession call this unconditionally.
    if (logFile_) {
        systemLog_->write(SystemLogSink::Severity::info,
                          "[HostPerf] Logging stopped. Duration: " + std::to_string(elapsedSeconds()) +
                              "s, File: " + logFile_->string());
    }
    logFile_.reset();
    sessionStartMicros_.reset();
}

HostPerformanceSummary HostPerformanceLogger::analyzeLogFile(const std::filesystem::path& file) {
    HostPerformanceSummary summary;
    std::ifstream in(file, std::ios::binary);
    if (!in) return summary;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();
    if (text.empty()) return summary;

    const auto lines = splitLines(text);
    std::int64_t rows = 0;
    double cpuSum = 0, memorySum = 0, fpsSum = 0, bitrateSum = 0, encodeSum = 0;
    double minFps = std::numeric_limits<double>::max();
    // Starts at 1 to pass over the header line, whatever it contains.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto line = lines[i];
        if (line.empty()) continue;
        // Counted before the row is checked, so a malformed row still adds to the duration though
        // not to sampleCount.
        ++rows;
        const auto fields = splitFields(line);
        if (fields.size() < 11) continue;
        const auto cpu = parseDecimal(fields[2]);
        const auto memory = parseDecimal(fields[3]);
        const auto fps = parseDecimal(fields[4]);
        const auto bitrate = parseDecimal(fields[5]);
        const auto clients = parseInteger(fields[6]);
        const auto encode = parseDecimal(fields[7]);
        const auto dropped = parseInteger(fields[9]);
        const auto errors = parseInteger(fields[10]);
        // A row counts completely or not at all, so every average shares the same divisor.
        // Timestamp, elapsed seconds and capture latency are not checked.
        if (!cpu || !memory || !fps || !bitrate || !clients || !encode || !dropped || !errors) continue;
        ++summary.sampleCount;
        cpuSum += *cpu;
        memorySum += *memory;
        fpsSum += *fps;
        bitrateSum += *bitrate;
        encodeSum += *encode;
        summary.maxCpuPercent = std::max(summary.maxCpuPercent, *cpu);
        summary.maxMemoryMB = std::max(summary.maxMemoryMB, *memory);
        minFps = std::min(minFps, *fps);
        summary.maxConnectedClients = std::max(summary.maxConnectedClients, *clients);
        // Running totals: the last accepted row holds them.
        summary.totalDroppedFrames = *dropped;
        summary.totalNetworkErrors = *errors;
    }
    // Each row stands for five seconds, so 12 rows give 60. The elapsed column is not read, and
    // the figure holds only for files sampled at that interval.
    summary.durationSeconds = 5 * rows;
    // Without an accepted row this avoids dividing by zero and keeps the starting maximum of
    // minFps out of the result, which stays 0.
    if (summary.sampleCount > 0) {
        const auto n = static_cast<double>(summary.sampleCount);
        summary.avgCpuPercent = cpuSum / n;
        summary.avgMemoryMB = memorySum / n;
        summary.avgFps = fpsSum / n;
        summary.avgBitrateMbps = bitrateSum / n;
        summary.avgEncodeLatencyMs = encodeSum / n;
        summary.minFps = minFps;
    }
    return summary;
}

}  // namespace DidadivuApp::Diagnostics
