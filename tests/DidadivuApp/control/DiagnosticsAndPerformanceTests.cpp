#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <nlohmann/json.hpp>

#include "DidadivuApp/control/DiagnosticsAndPerformance.h"
#include "DidadivuApp/control/HostController.h"
#include "DidadivuApp/control/diagnostics/HostPerformanceLogger.h"
#include "DidadivuApp/control/host/HostStartChecks.h"
#include "StandInHost.h"

using namespace DidadivuApp;
using DidadivuApp::Diagnostics::HostPerformanceLogger;
using DidadivuApp::Diagnostics::LogLevel;
using DidadivuApp::Diagnostics::RepeatingTimer;
using DidadivuApp::Diagnostics::SystemLogSink;
using DidadivuApp::Host::HostStartChecks;

namespace {

// Answers yes to both checks, so the start does not depend on an X server.
class PassingChecks : public HostStartChecks {
public:
    bool inputInjectionAvailable() override { return true; }
    bool screenCaptureAvailable() override { return true; }
};

class ManualClock : public Support::Clock {
public:
    // One counter feeds both time readings, so they cannot drift apart. The ull suffix makes the
    // product 64 bits wide, which this many microseconds need.
    std::uint64_t micros = 1741356309ull * 1'000'000;
    TimePoint now() const override { return TimePoint(std::chrono::microseconds(micros)); }
    std::uint64_t wallMicros() const override { return micros; }
};

// Nothing is scheduled here: start only keeps the callback, and the test calls it in place of
// elapsed time. An empty callback means stopped, so calling tick after stop would throw.
class ManualTimer : public RepeatingTimer {
public:
    std::function<void()> tick;
    int interval = 0;
    void start(int ms, std::function<void()> t) override {
        interval = ms;
        tick = std::move(t);
    }
    void stop() override { tick = nullptr; }
    bool isActive() const override { return static_cast<bool>(tick); }
};

class SilentSink : public SystemLogSink {
public:
    void write(Severity, const std::string&) override {}
};

}  // namespace

TEST(DiagnosticsAndPerformance, TheControllerExportsAndSummarisesThroughIt) {
    QTemporaryDir folder;
    // The folders are redirected before the controller is built, so that what it reads and writes
    // by default lands in the temporary directory.
    qputenv("XDG_CONFIG_HOME", (folder.path() + "/config").toUtf8());
    qputenv("XDG_STATE_HOME", (folder.path() + "/state").toUtf8());
    qputenv("XDG_DATA_HOME", (folder.path() + "/data").toUtf8());
    auto clock = std::make_shared<ManualClock>();
    auto timerOwner = std::make_unique<ManualTimer>();
    // Ownership moves into the logger below; this plain pointer stays usable because the test
    // holds the logger until its end.
    ManualTimer* timer = timerOwner.get();
    auto logger = std::make_shared<HostPerformanceLogger>(std::filesystem::path(folder.path().toStdString()) / "perf",
                                                          clock, std::move(timerOwner), std::make_shared<SilentSink>());
    HostController::Options options;
    options.startChecks = std::make_shared<PassingChecks>();
    options.hostName = QStringLiteral("test-host");
    options.parts.performanceLogger = logger;
    // A stand-in host that reports its start when told.
    DidadivuAppTest::StandInHosts hosts;
    // Leaves a gap between the request to start and the host's report, which the first tick falls
    // into.
    hosts.startAtOnce = false;
    options.hostRun = hosts.factory();
    HostController controller(options);

    // The export: the file holds the log as it was before its own success line.
    const QString target = folder.path() + "/deep/d.json";
    const auto logsBefore = controller.logs().size();
    EXPECT_EQ(controller.exportDiagnostics(target), target);
    EXPECT_EQ(controller.logs().size(), logsBefore + 1);
    EXPECT_EQ(controller.logs().last().message, "Diagnostics exported: " + target);
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto json = nlohmann::json::parse(file.readAll().toStdString());
    EXPECT_EQ(json["logs"].size(), static_cast<std::size_t>(logsBefore));
    EXPECT_EQ(json["host_name"], "test-host");
    EXPECT_EQ(json["port"], 8484);
    // A directory cannot be written as a file, so the failure must reach the caller as an
    // exception.
    EXPECT_THROW(controller.exportDiagnostics(folder.path()), std::exception);
    EXPECT_TRUE(controller.defaultDiagnosticsPath().startsWith(folder.path()) ||
                controller.defaultDiagnosticsPath().contains("/Didadivu-Diagnostics-"));

    // A listening period: a row per tick while listening, a summary at the end.
    controller.startListening();  // the period begins before the host has started
    EXPECT_EQ(timer->interval, 5000);
    ASSERT_TRUE(logger->logFile());
    // A copy of the path, because the logger forgets its file once the period is finalized.
    const auto csv = *logger->logFile();
    timer->tick();  // not listening: nothing
    ASSERT_NE(hosts.latest, nullptr);
    hosts.latest->reportStarted();
    ASSERT_TRUE(controller.isListening());
    // Each step matches the 5000 ms interval; two of them give the 10 seconds expected below.
    clock->micros += 5'000'000;
    timer->tick();
    clock->micros += 5'000'000;
    timer->tick();
    controller.finalizePerformanceLogging();
    // Copied before stopping, so that lines logged by the stop cannot take its place as the last
    // entry.
    const auto summaryEntry = controller.logs().last();
    controller.stopListening();
    ASSERT_TRUE(controller.performanceSummary());
    // Three ticks ran, but the one before the host's report left no sample.
    EXPECT_EQ(controller.performanceSummary()->sampleCount, 2);
    EXPECT_EQ(controller.performanceSummary()->durationSeconds, 10);
    EXPECT_FALSE(logger->logFile());
    EXPECT_TRUE(std::filesystem::exists(csv));
    EXPECT_EQ(summaryEntry.level, LogLevel::info);
    EXPECT_TRUE(summaryEntry.message.startsWith("=== Host Performance Summary ===\nDuration: 0h 0m 10s"));
}
