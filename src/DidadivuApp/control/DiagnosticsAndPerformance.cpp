/*
 * Copies the controller's state into diagnostics exports and performance samples. A session hands
 * the logger a callback that collects metrics from the controller at each call; finalizing
 * analyzes the resulting log file, stores the summary in the controller and logs it.
 */
#include "DidadivuApp/control/DiagnosticsAndPerformance.h"

#include "DidadivuApp/control/HostController.h"
#include "DidadivuApp/control/diagnostics/DiagnosticsExport.h"
#include "DidadivuApp/control/diagnostics/HostPerformanceLogger.h"

namespace DidadivuApp {

using Diagnostics::DiagnosticsSnapshot;
using Diagnostics::HostPerformanceLogger;
using Diagnostics::HostPerformanceMetrics;
using Diagnostics::HostPerformanceSummary;
using Diagnostics::LogLevel;

DiagnosticsSnapshot diagnosticsSnapshot(const HostController& c) {
    DiagnosticsSnapshot s;
    s.exportedAt = QDateTime::currentDateTimeUtc();
    s.hostName = c.hostName();
    s.hostAddress = c.hostAddress();
    s.isListening = c.isListening();
    s.port = static_cast<int>(c.port());
    s.storedVideoMode = c.settings().videoModeRaw();
    s.storedCodec = c.settings().preferredCodecRaw();
    s.liveQuality = c.liveQuality();
    s.connectionCount = c.connectionCount();
    // Statistics that have no value yet are exported as 0, so a zero here can also mean that
    // nothing was reported.
    s.controlMessageCount = c.statistics().controlMessages.value_or(0);
    s.datagramCount = c.statistics().datagramsSent.value_or(0);
    s.inputLatency = Diagnostics::InputLatencyStats::of(c.statistics());
    s.logs = c.logs();
    return s;
}

std::optional<HostPerformanceMetrics> collectPerformanceMetrics(const HostController& c,
                                                                const HostPerformanceLogger& logger) {
    // No sample is made while the host is not listening, which keeps idle stretches from being
    // recorded as zeros.
    if (!c.isListening()) return std::nullopt;
    HostPerformanceMetrics m;
    m.timestamp = logger.nowSeconds();
    m.elapsedSeconds = logger.elapsedSeconds();
    m.cpuPercent = c.statistics().hostCpuPercent.value_or(0);
    m.memoryMB = c.statistics().hostMemMB.value_or(0);
    m.fps = c.statistics().fps.value_or(0);
    // Bits per second become megabits: 8000000 gives 8.0, and a missing bitrate gives 0.
    m.bitrateMbps = static_cast<double>(c.statistics().videoBitrateBps.value_or(0)) / 1'000'000.0;
    m.connectedClients = c.connectionCount();
    return m;
}

DiagnosticsAndPerformance::DiagnosticsAndPerformance(HostController& controller,
                                                     std::shared_ptr<HostPerformanceLogger> logger)
    : controller_(&controller), logger_(std::move(logger)) {}

QString DiagnosticsAndPerformance::exportDiagnostics(const QString& destination) {
    // An empty string tells the caller that the controller is gone and nothing was exported.
    if (!controller_) return {};
    // The log callback holds a guarded pointer that turns null when the controller is destroyed,
    // so a late message is dropped.
    QPointer<HostController> weak = controller_;
    const auto addLog = [weak](LogLevel level, const QString& message) {
        if (weak) weak->addLog(level, message);
    };
    std::optional<std::filesystem::path> path;
    // With no destination the path stays unset, which leaves the choice of place to the export
    // function.
    if (!destination.isEmpty()) path = std::filesystem::path(destination.toStdString());
    return QString::fromStdString(
        Diagnostics::exportDiagnostics(diagnosticsSnapshot(*controller_), path, addLog).string());
}

QString DiagnosticsAndPerformance::defaultDiagnosticsPath() const {
    return QString::fromStdString(Diagnostics::defaultDiagnosticsPath(QDateTime::currentDateTime()).string());
}

void DiagnosticsAndPerformance::startPerformanceSession() {
    logger_->startSession(Support::Uuid::random());
    // The logger is given this callback, so a shared pointer inside it could make the logger keep
    // itself alive. The weak one is locked for each sample instead, and no metrics are returned
    // once the logger is gone.
    std::weak_ptr<HostPerformanceLogger> loggerRef = logger_;
    logger_->startPeriodicLogging(5000, [weak = controller_, loggerRef]() -> std::optional<HostPerformanceMetrics> {
        const auto l = loggerRef.lock();
        if (!weak || !l) return std::nullopt;
        return collectPerformanceMetrics(*weak, *l);
    });
}

void DiagnosticsAndPerformance::stopPerformanceSession() { logger_->stopSession(); }

void DiagnosticsAndPerformance::finalizePerformanceLogging() {
    if (!controller_) return;
    // The log file is asked for and analyzed before the session is stopped. Without a file the
    // controller's summary is not replaced, and one it already holds is what gets logged below.
    if (const auto file = logger_->logFile()) {
        controller_->setPerformanceSummary(
            std::make_shared<const HostPerformanceSummary>(HostPerformanceLogger::analyzeLogFile(*file)));
    }
    logger_->stopSession();
    if (const auto summary = controller_->performanceSummary()) {
        controller_->addLog(LogLevel::info, summary->toFormattedString());
    }
}

}  // namespace DidadivuApp
