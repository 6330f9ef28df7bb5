// The performance log of each listening period and the diagnostics export,
// through the controller's own collaborators and the scripted fake host.
#include <QJsonArray>
#include <QRegularExpression>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "CollaboratorFixture.h"
#include "DidadivuApp/control/diagnostics/HostPerformanceLogger.h"
#include "DidadivuApp/control/diagnostics/RepeatingTimer.h"
#include "DidadivuApp/control/diagnostics/SystemLogSink.h"

using namespace DidadivuApp;
using DidadivuApp::Diagnostics::HostPerformanceLogger;
using DidadivuApp::Diagnostics::LogLevel;
using DidadivuApp::Diagnostics::RepeatingTimer;
using DidadivuApp::Diagnostics::SystemLogSink;
using namespace DidadivuAppTest;

namespace {

// Runs the controller with the real performance logger, but with its clock, timer and system log
// in the test's hands. Starting to listen opens a CSV file and leaves the sampling callback in a
// function the fixture shares with the timer; tick() moves the clock and calls it, and the end of
// the period empties it and produces the summary. The fake host's script must be written before
// the start, and its statistics must have arrived before the first tick, or the sample would miss
// them. The export test uses the same controller without a listening period.
class StepClock final : public Support::Clock {
public:
    std::uint64_t micros = 1741356309ull * 1'000'000;  // 2025-03-07T14:05:09Z
    TimePoint now() const override { return TimePoint(std::chrono::microseconds(micros)); }
    std::uint64_t wallMicros() const override { return micros; }
};

// The logger owns the timer, so the callback is kept in a function shared with the fixture, which
// can then call it. An empty function means the timer is stopped, and tests check just that to see
// whether sampling has ended.
class HandTimer final : public RepeatingTimer {
public:
    explicit HandTimer(std::shared_ptr<std::function<void()>> tick) : tick_(std::move(tick)) {}
    void start(int intervalMs, std::function<void()> tick) override {
        interval = intervalMs;
        *tick_ = std::move(tick);
    }
    void stop() override { *tick_ = nullptr; }
    bool isActive() const override { return static_cast<bool>(*tick_); }
    int interval = 0;

private:
    std::shared_ptr<std::function<void()>> tick_;
};

// Keeps the lines that would go to the system log, so a test can tell them from the controller's
// own log.
class RecordingSystemLog final : public SystemLogSink {
public:
    void write(Severity, const std::string& line) override { lines.push_back(line); }
    std::vector<std::string> lines;
};

// A file that cannot be opened gives an empty string.
std::string readAll(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class ControllerDiagnostics : public CollaboratorTest {
protected:
    // Hides the base fixture's makeController, so tests here get the collaborators and the
    // performance logger. The clock, the callback and the system log are shared pointers: the test
    // goes on using the same objects the logger holds.
    std::unique_ptr<HostController> makeController() {
        auto o = collaboratorOptions();
        o.parts.performanceLogger =
            std::make_shared<HostPerformanceLogger>(folder(), clock_, std::make_unique<HandTimer>(tick_), systemLog_);
        return std::make_unique<HostController>(o);
    }
    std::filesystem::path folder() const { return std::filesystem::path(path("perf").toStdString()); }
    // Before the first period the folder may not exist, and iterating over it would throw. Sorting
    // makes the result repeatable but not chronological, as the random id stands before the time
    // in the name; a test that wants a certain file takes it while it is the only one.
    std::vector<std::filesystem::path> csvFiles() const {
        std::vector<std::filesystem::path> files;
        if (!std::filesystem::exists(folder())) return files;
        for (const auto& entry : std::filesystem::directory_iterator(folder())) files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        return files;
    }
    void tick() {
        // The clock moves before the callback runs, so the first sample is stamped 14:05:14, five
        // seconds after the start.
        clock_->micros += 5'000'000;
        // Calling an empty function would throw; this fails with a plain message when no sampling
        // is active.
        ASSERT_TRUE(*tick_);
        (*tick_)();
    }

    std::shared_ptr<StepClock> clock_ = std::make_shared<StepClock>();
    std::shared_ptr<std::function<void()>> tick_ = std::make_shared<std::function<void()>>();
    std::shared_ptr<RecordingSystemLog> systemLog_ = std::make_shared<RecordingSystemLog>();
};

TEST_F(ControllerDiagnostics, EachListeningPeriodLeavesACsvThatItsSummaryReadsBack) {
    // The accepted connection gives the one client in the rows, and the statistics give the other
    // values: 8000000 bits per second become 8.0 and 85.25 percent is written as 85.2. "sampled"
    // comes last as a marker: once it is logged, the lines before it have been handled.
    script(
        {QStringLiteral("out ") + hostConnectionAcceptedLine,
         R"(out {"event":"didadivu_stats","fps":24,"videoBitrateBps":8000000,"hostCpuPercent":85.25,"hostMemMB":120})",
         "out sampled"});
    auto c = makeController();
    EXPECT_FALSE(c->performanceSummary());
    startAndWait(*c);
    ASSERT_EQ(csvFiles().size(), 1u);
    const auto first = csvFiles()[0];
    EXPECT_TRUE(QRegularExpression(R"(^host_[0-9A-F-]{36}_2025-03-07T14-05-09Z\.csv$)")
                    .match(QString::fromStdString(first.filename().string()))
                    .hasMatch())
        << first;
    ASSERT_TRUE(waitUntil([&] { return logged(*c, "sampled"); }));
    tick();
    tick();
    stopAndWait(*c);

    EXPECT_EQ(readAll(first), std::string(HostPerformanceLogger::csvHeader) + "\n" +
                                  "2025-03-07T14:05:14Z,5,85.2,120.0,24.0,8.0,1,0.0,0.0,0,0\n"
                                  "2025-03-07T14:05:19Z,10,85.2,120.0,24.0,8.0,1,0.0,0.0,0,0\n");
    ASSERT_TRUE(c->performanceSummary());
    EXPECT_EQ(c->performanceSummary()->sampleCount, 2);
    EXPECT_EQ(c->performanceSummary()->durationSeconds, 10);
    EXPECT_EQ(c->performanceSummary()->maxConnectedClients, 1);
    // The summary kept in memory must equal one computed afresh from the file, so the file alone
    // is enough to get it back.
    EXPECT_EQ(*c->performanceSummary(), HostPerformanceLogger::analyzeLogFile(first));
    EXPECT_FALSE(messages(*c).filter("=== Host Performance Summary ===\nDuration: 0h 0m 10s").isEmpty());
    EXPECT_FALSE(*tick_);  // sampling ended with the period
    // The threshold warnings went to the system log only.
    EXPECT_NE(std::find(systemLog_->lines.begin(), systemLog_->lines.end(), "[HostPerf] HIGH_CPU: 85.2%"),
              systemLog_->lines.end());
    EXPECT_TRUE(messages(*c).filter("HIGH_CPU").isEmpty());

    // The next period has a file of its own; an unexpected end finishes it too.
    script({"out again", "exit 3"});
    clock_->micros += 60'000'000;
    c->startListening();
    // Waits for the second file first, which shows that the new period has begun, and then for its
    // end.
    ASSERT_TRUE(waitUntil([&] { return csvFiles().size() == 2u; }));
    ASSERT_TRUE(
        waitUntil([&] { return !c->isListening() && logged(*c, "DidadivuHost process terminated unexpectedly"); }));
    // No tick was made in this period, so it has no samples, yet its summary is still logged as
    // the second one.
    EXPECT_EQ(c->performanceSummary()->sampleCount, 0);
    EXPECT_EQ(messages(*c).filter("=== Host Performance Summary ===").size(), 2);
}

// The options are built here because the host path has to name a program that does not exist. The
// session is opened before the launch is tried, so its file is there, but the failure must stop
// the sampling and leave no summary.
TEST_F(ControllerDiagnostics, AFailedLaunchStopsItsSessionWithoutASummary) {
    auto o = collaboratorOptions();
    o.hostExecutable = path("no-such-host");
    o.parts.performanceLogger =
        std::make_shared<HostPerformanceLogger>(folder(), clock_, std::make_unique<HandTimer>(tick_), systemLog_);
    HostController c(o);
    c.startListening();
    ASSERT_TRUE(waitUntil([&] { return !messages(c).filter("Failed to start DidadivuHost").isEmpty(); }));
    EXPECT_FALSE(*tick_);
    EXPECT_FALSE(c.performanceSummary());
    EXPECT_EQ(csvFiles().size(), 1u);  // the header of the attempt stays
}

TEST_F(ControllerDiagnostics, ExportDiagnosticsWritesTheStateBeforeItsOwnLine) {
    auto c = makeController();
    c->setVideoMode(DidadivuMedia::VideoQualityMode::p1080p60);
    const QString target = path("deep/folder/d.json");
    // Taken after the video mode is set, so that anything this logs is part of the expected state.
    const auto before = c->logs();
    // Nothing has created "deep/folder", so the export has to make the missing folders itself.
    EXPECT_EQ(c->exportDiagnostics(target), target);
    EXPECT_EQ(c->logs().last().message, "Diagnostics exported: " + target);
    EXPECT_EQ(c->logs().last().level, LogLevel::success);

    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject json = QJsonDocument::fromJson(file.readAll()).object();
    EXPECT_EQ(json.value("host_name").toString(), "test-host");
    EXPECT_EQ(json.value("is_listening").toBool(), false);
    EXPECT_EQ(json.value("port").toInt(), 8484);
    EXPECT_EQ(json.value("video_mode").toString(), "1080p60");
    EXPECT_EQ(json.value("codec_preference").toString(), "hevc");
    EXPECT_EQ(
        json.value("effective_video").toObject(),
        (QJsonObject{{"width", 1920}, {"height", 1080}, {"fps", 60}, {"bitrate_bps", 12000000}, {"codec", "hevc"}}));
    const QJsonArray logs = json.value("logs").toArray();
    // The same number of entries as before the call: the export's own success line is added after
    // the state has been written.
    ASSERT_EQ(logs.size(), before.size());
    EXPECT_EQ(logs.last().toObject().value("message").toString(), before.last().message);

    // A folder in the file's place: the writer's error comes back, nothing is logged.
    const auto count = c->logs().size();
    // The export above made "deep" a folder, so it cannot be opened as a file.
    EXPECT_ANY_THROW(c->exportDiagnostics(path("deep")));
    EXPECT_EQ(c->logs().size(), count);
    // The pattern is tied to the end of the path and leaves the folder open.
    EXPECT_TRUE(QRegularExpression(R"(/Didadivu-Diagnostics-[0-9]{8}-[0-9]{6}\.json$)")
                    .match(c->defaultDiagnosticsPath())
                    .hasMatch())
        << c->defaultDiagnosticsPath().toStdString();
}

}  // namespace
