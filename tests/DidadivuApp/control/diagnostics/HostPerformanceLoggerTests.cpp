/*
 * Drives the performance logger with a clock and a timer moved by hand, so that file names, rows
 * and log lines can be compared exactly. A session opens a CSV file named after its id and start
 * time; a timer tick asks a callback for metrics, and a sample becomes one row plus a warning for
 * each value out of bounds. Formatting, thresholds and the analysis of a file are also tested
 * alone with literal values. The last tests cover the removal of old files and a folder that can't
 * be made.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "DidadivuApp/control/diagnostics/HostPerformanceLogger.h"

using namespace DidadivuApp;
using DidadivuApp::Diagnostics::HostPerformanceLogger;
using DidadivuApp::Diagnostics::HostPerformanceMetrics;
using DidadivuApp::Diagnostics::HostPerformanceSummary;
using DidadivuApp::Diagnostics::RepeatingTimer;
using DidadivuApp::Diagnostics::SystemLogSink;
namespace fs = std::filesystem;

namespace {

// One counter feeds both now() and the wall time, so moving it advances elapsed seconds and time
// stamps together.
class ManualClock : public Support::Clock {
public:
    std::uint64_t micros = 0;
    TimePoint now() const override { return TimePoint(std::chrono::microseconds(micros)); }
    std::uint64_t wallMicros() const override { return micros; }
    bool isRealTime() const override { return false; }
};

// Ticks only when a test calls fire(); stop() drops the callback, so a later tick does nothing.
class ManualTimer : public RepeatingTimer {
public:
    int interval = 0;
    std::function<void()> tick;
    void start(int intervalMs, std::function<void()> t) override {
        interval = intervalMs;
        tick = std::move(t);
    }
    void stop() override { tick = nullptr; }
    bool isActive() const override { return static_cast<bool>(tick); }
    void fire() {
        if (tick) tick();
    }
};

class RecordingSink : public SystemLogSink {
public:
    std::vector<std::pair<Severity, std::string>> lines;
    void write(Severity severity, const std::string& line) override { lines.emplace_back(severity, line); }
};

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

const std::string header = std::string(HostPerformanceLogger::csvHeader) + "\n";

// 2025-03-07T14:05:09Z
constexpr std::uint64_t startMicros = 1741356309ull * 1'000'000 + 400'000;

// The folder does not exist at first; startSession has to create it. The logger owns the timer, so
// the raw pointer here is valid only as long as the logger keeps it. dir must stay above folder,
// which is built from it, since members are set up in order of declaration.
struct Fixture {
    QTemporaryDir dir;
    fs::path folder = fs::path(dir.path().toStdString()) / "state" / "performance";
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    ManualTimer* timer = nullptr;
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::unique_ptr<HostPerformanceLogger> logger;

    Fixture() {
        clock->micros = startMicros;
        auto t = std::make_unique<ManualTimer>();
        timer = t.get();
        logger = std::make_unique<HostPerformanceLogger>(folder, clock, std::move(t), sink);
    }
};

// Leaves the latencies and network errors at their defaults and sets 5 elapsed seconds whatever
// the timestamp, so each row adds 5 to a file's duration.
HostPerformanceMetrics sample(double timestamp, double cpu, double memory, double fps, std::int64_t dropped) {
    HostPerformanceMetrics m;
    m.timestamp = timestamp;
    m.elapsedSeconds = 5;
    m.cpuPercent = cpu;
    m.memoryMB = memory;
    m.fps = fps;
    m.bitrateMbps = 4.25;
    m.connectedClients = 1;
    m.droppedFrames = dropped;
    return m;
}

}  // namespace

TEST(HostPerformanceLogger, ASessionWritesItsFileAndARowPerSample) {
    Fixture f;
    const auto id = *Support::Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
    f.logger->startSession(id);
    // The id is written in capitals though it was parsed from lower case, the time has dashes for
    // colons, and the 0.4 seconds of the start time are dropped.
    const fs::path expected = f.folder / "host_0F8FAD5B-D9CB-469F-A165-70867728950E_2025-03-07T14-05-09Z.csv";
    ASSERT_EQ(f.logger->logFile(), expected);
    EXPECT_EQ(readText(expected), header);
    ASSERT_EQ(f.sink->lines.size(), 1u);
    EXPECT_EQ(f.sink->lines[0].second, "[HostPerf] Logging started: " + expected.string());

    bool listening = false;
    f.logger->startPeriodicLogging(5000, [&]() -> std::optional<HostPerformanceMetrics> {
        if (!listening) return std::nullopt;
        HostPerformanceMetrics m = sample(f.logger->nowSeconds(), 0.25, 123.45, 29.96, 0);
        m.elapsedSeconds = f.logger->elapsedSeconds();
        return m;
    });
    EXPECT_EQ(f.timer->interval, 5000);
    f.clock->micros += 5'000'000;
    f.timer->fire();  // not listening: no row
    EXPECT_EQ(readText(expected), header);
    listening = true;
    f.clock->micros += 5'000'000;
    f.timer->fire();
    // Ten seconds after the start the stamp is 14:05:19. Values are rounded to one decimal from
    // their binary value: 0.25 and 4.25 are exact ties and go to the even digit, 0.2 and 4.2,
    // while 123.45 is stored slightly above its tie and gives 123.5.
    const std::string row = "2025-03-07T14:05:19Z,10,0.2,123.5,30.0,4.2,1,0.0,0.0,0,0\n";
    EXPECT_EQ(readText(expected), header + row);
    // 29.96 is below the threshold although it is written as 30.0.
    ASSERT_EQ(f.sink->lines.size(), 2u);
    EXPECT_EQ(f.sink->lines[1],
              std::make_pair(SystemLogSink::Severity::warning, std::string("[HostPerf] LOW_FPS: 30.0")));

    // Makes 12.9 seconds in total, reported as 12: the duration is cut, not rounded.
    f.clock->micros += 2'900'000;
    f.logger->stopSession();
    EXPECT_FALSE(f.timer->isActive());
    EXPECT_FALSE(f.logger->logFile());
    EXPECT_EQ(f.sink->lines.back().second, "[HostPerf] Logging stopped. Duration: 12s, File: " + expected.string());
    EXPECT_TRUE(fs::exists(expected));
    f.logger->logMetrics(sample(0, 1, 1, 1, 1));  // no session: nothing written
    EXPECT_EQ(readText(expected), header + row);
}

TEST(HostPerformanceLogger, RowsAreFormattedWithoutLocaleAndFixedDecimals) {
    HostPerformanceMetrics m;
    m.timestamp = 1741356314.999;
    m.elapsedSeconds = 3725;
    m.cpuPercent = 85.25;
    m.memoryMB = 0.05;
    m.fps = 60;
    m.bitrateMbps = 12.345;
    m.connectedClients = 2;
    m.encodeLatencyMs = 1e6;
    m.captureLatencyMs = -0.04;
    m.droppedFrames = 17;
    m.networkErrors = -1;
    // The .999 is cut, so the stamp stays at second 14. 85.25 is an exact tie and gives 85.2; 0.05
    // is stored slightly above its tie and gives 0.1. One million is written without exponent or
    // grouping, -0.04 keeps its sign as -0.0, and the -1 errors pass through unchanged.
    EXPECT_EQ(HostPerformanceLogger::formatRow(m),
              "2025-03-07T14:05:14Z,3725,85.2,0.1,60.0,12.3,2,1000000.0,-0.0,17,-1\n");
}

// Values exactly on a limit give no line: 80 % CPU, 500 MB, 30 frames per second, 50 ms of encode
// latency. A frame rate of exactly 0 counts as no video, yet 0.1 is reported. The lines keep the
// order CPU, memory, frame rate, encode latency.
TEST(HostPerformanceLogger, AnomalyThresholdsAreStrict) {
    const struct {
        double cpu, memory, fps, encode;
        std::vector<std::string> lines;
    } cases[] = {
        {80.0, 500.0, 30.0, 50.0, {}},
        {80.1,
         500.1,
         29.9,
         50.1,
         {"[HostPerf] HIGH_CPU: 80.1%", "[HostPerf] HIGH_MEMORY: 500.1 MB", "[HostPerf] LOW_FPS: 29.9",
          "[HostPerf] HIGH_ENCODE_LATENCY: 50.1 ms"}},
        {0, 0, 0.0, 0, {}},  // no video: no LOW_FPS
        {85.3, 10, 0.1, 0, {"[HostPerf] HIGH_CPU: 85.3%", "[HostPerf] LOW_FPS: 0.1"}},
    };
    for (const auto& c : cases) {
        HostPerformanceMetrics m;
        m.cpuPercent = c.cpu;
        m.memoryMB = c.memory;
        m.fps = c.fps;
        m.encodeLatencyMs = c.encode;
        EXPECT_EQ(HostPerformanceLogger::anomalyLines(m), c.lines) << c.cpu;
    }
}

// A row's elapsed seconds are added to the duration even when another field is refused, while
// averages, extremes and the sample count take only rows that parse. Dropped frames and network
// errors are running totals, so the last good row decides: 0, 4 and 9 give 9, not 13.
TEST(HostPerformanceLogger, AnalysisReadsRowsBack) {
    QTemporaryDir dir;
    const fs::path file = fs::path(dir.path().toStdString()) / "f.csv";
    const std::string row = "2025-03-07T14:05:14Z,5,";
    const struct {
        const char* name;
        std::string text;
        HostPerformanceSummary expected;
    } cases[] = {
        {"empty file", "", {}},
        {"header only", header, {}},
        {"three rows",
         header + row + "10.0,100.0,30.0,4.0,1,2.0,0.0,0,0\n" + row + "20.0,300.0,20.0,6.0,2,4.0,0.0,4,1\n" + row +
             "30.0,200.0,25.0,8.0,1,6.0,0.0,9,2\n",
         {15, 20.0, 30.0, 200.0, 300.0, 25.0, 20.0, 6.0, 4.0, 2, 9, 2, 3}},
        {"bad cpu field still counts its duration",
         header + row + "abc,100.0,30.0,4.0,1,2.0,0.0,0,0\n" + row + "10.0,100.0,30.0,4.0,1,2.0,0.0,3,0\n",
         {10, 10.0, 10.0, 100.0, 100.0, 30.0, 30.0, 4.0, 2.0, 1, 3, 0, 1}},
        {"spaces, short lines, blank lines and signs",
         header + row + " 10.0,100.0,30.0,4.0,1,2.0,0.0,0,0\n\n" + row + "10.0,100.0\n" + row +
             "+10.0,1e2,30,4.0,+1,2.0,x,-2,+7\r\n",
         {15, 10.0, 10.0, 100.0, 100.0, 30.0, 30.0, 4.0, 2.0, 1, -2, 7, 1}},
        {"bad integer and non-finite numbers are refused",
         header + row + "10.0,100.0,30.0,4.0,1.5,2.0,0.0,0,0\n" + row + "nan,100.0,30.0,4.0,1,2.0,0.0,0,0\n" + row +
             "10.0,inf,30.0,4.0,1,2.0,0.0,0,0\n" + row + "10.0,100.0,30.0,4.0,1,2.0,0.0,99999999999999999999,0\n",
         {20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    // In the case with spaces and signs, three rows of 5 seconds give 15, but only the third is a
    // sample: the first has a space before its CPU value and the second is too short. The "x" in
    // the third row's capture latency does not spoil it, and the carriage return after "+7" is
    // accepted. In the last case each of the four rows has one bad number, so only their 20
    // seconds remain.
    for (const auto& c : cases) {
        writeText(file, c.text);
        EXPECT_EQ(HostPerformanceLogger::analyzeLogFile(file), c.expected) << c.name;
    }
    EXPECT_EQ(HostPerformanceLogger::analyzeLogFile(file.parent_path() / "missing.csv"), HostPerformanceSummary{});
}

TEST(HostPerformanceLogger, ASessionReadsBackToTheSameTotals) {
    Fixture f;
    f.logger->startSession(Support::Uuid::random());
    const auto file = *f.logger->logFile();
    f.logger->logMetrics(sample(1741356314, 10, 100, 60, 0));
    f.logger->logMetrics(sample(1741356319, 30, 300, 20, 5));
    const auto summary = HostPerformanceLogger::analyzeLogFile(file);
    EXPECT_EQ(summary.sampleCount, 2);
    EXPECT_EQ(summary.durationSeconds, 10);
    EXPECT_DOUBLE_EQ(summary.avgCpuPercent, 20.0);
    EXPECT_DOUBLE_EQ(summary.maxMemoryMB, 300.0);
    EXPECT_DOUBLE_EQ(summary.minFps, 20.0);
    // The samples hold 4.25 but the file holds 4.2, and the analysis sees only the rounded number.
    EXPECT_DOUBLE_EQ(summary.avgBitrateMbps, 4.2);
    EXPECT_EQ(summary.totalDroppedFrames, 5);
    EXPECT_EQ(summary.toFormattedString(),
              "=== Host Performance Summary ===\nDuration: 0h 0m 10s\nSamples: 2\nCPU: avg=20.0%, max=30.0%\n"
              "Memory: avg=200.0MB, max=300.0MB\nFPS: avg=40.0, min=20.0\nBitrate: 4.2 Mbps (avg)\n"
              "Encode latency: 0.0ms (avg)\nMax clients: 1\nDropped frames: 5\nNetwork errors: 0\n"
              "================================");
    HostPerformanceSummary longOne;
    // 3725 is 1 * 3600 + 2 * 60 + 5.
    longOne.durationSeconds = 3725;
    EXPECT_TRUE(longOne.toFormattedString().contains("\nDuration: 1h 2m 5s\n"));
}

TEST(HostPerformanceLogger, PruningKeepsTheNewestTwentyAndLeavesOtherFilesAlone) {
    Fixture f;
    fs::create_directories(f.folder);
    // Far enough back that the new session's file, stamped by the file system and not by the
    // manual clock, is the newest.
    const auto base = fs::file_time_type::clock::now() - std::chrono::hours(100);
    std::vector<fs::path> old;
    for (int i = 0; i < 20; ++i) {
        // Names sort against their times, so only modification times can order them.
        char name[96];
        std::snprintf(name, sizeof name, "host_00000000-0000-4000-8000-%012d_2020-01-01T00-00-00Z.csv", 99 - i);
        const auto path = f.folder / name;
        writeText(path, header);
        fs::last_write_time(path, base + std::chrono::minutes(i));
        old.push_back(path);
    }
    // None of these names has the full form of a session file. They are older than the logs, so a
    // removal going by age alone would take them first.
    const fs::path foreign[] = {f.folder / "host_notes.csv", f.folder / "other.csv", f.folder / "host_x.CSV",
                                f.folder / "host_00000000-0000-4000-8000-000000000001_2020-01-01T00-00-00Z.csv.bak"};
    for (const auto& p : foreign) {
        writeText(p, "mine");
        fs::last_write_time(p, base - std::chrono::hours(1));
    }
    // A folder with a matching name and the oldest time of all; pruning must pass over it.
    const auto folderLike = f.folder / "host_00000000-0000-4000-8000-000000000002_2020-01-01T00-00-00Z.csv";
    fs::create_directory(folderLike);
    fs::last_write_time(folderLike, base - std::chrono::hours(2));

    // Twenty old files and the new one make 21, one above the limit, so a single file goes.
    f.logger->startSession(Support::Uuid::random());
    EXPECT_FALSE(fs::exists(old[0]));  // the oldest by time
    for (int i = 1; i < 20; ++i) EXPECT_TRUE(fs::exists(old[i])) << i;
    EXPECT_TRUE(fs::exists(*f.logger->logFile()));
    for (const auto& p : foreign) EXPECT_TRUE(fs::exists(p)) << p;
    EXPECT_TRUE(fs::is_directory(folderLike));

    // The next session removes the next oldest; the session's own file stays
    // even with a modification time in the past.
    fs::last_write_time(*f.logger->logFile(), base - std::chrono::hours(5));
    // This file is now older than the 19 old ones left. The next session brings the count to 21
    // again, so this one is removed and old[1] survives.
    const auto previous = *f.logger->logFile();
    f.clock->micros += 1'000'000;
    f.logger->startSession(Support::Uuid::random());
    EXPECT_TRUE(fs::exists(*f.logger->logFile()));
    EXPECT_FALSE(fs::exists(previous));
    EXPECT_TRUE(fs::exists(old[1]));
}

TEST(HostPerformanceLogger, AMissingFolderOrFileIsNoFailure) {
    Fixture f;
    // A file where the folder should be: nothing can be written, nothing throws.
    fs::create_directories(f.folder.parent_path());
    writeText(f.folder, "blocking");
    f.logger->startSession(Support::Uuid::random());
    f.logger->logMetrics(sample(0, 1, 1, 1, 1));
    f.logger->stopSession();
    // Only the number of log lines is fixed here, not their text.
    EXPECT_EQ(f.sink->lines.size(), 2u);
    EXPECT_EQ(readText(f.folder), "blocking");
}
