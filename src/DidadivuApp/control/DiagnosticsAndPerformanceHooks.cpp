/*
 * Fills the controller's hooks with closures that turn its current state into a diagnostics export
 * or a run of performance samples. The closures that read the controller hold it through a
 * QPointer and give up once it is gone, while the hooks share ownership of the logger. A session
 * is started first, then sampled on a timer, and at the end its log file is analysed and the
 * summary handed back to the controller.
 */
#include "DidadivuApp/control/DiagnosticsAndPerformanceHooks.h"

#include <QPointer>

#include "DidadivuApp/control/HostController.h"
#include "DidadivuApp/control/diagnostics/DiagnosticsExport.h"
#include "DidadivuApp/control/diagnostics/HostPerformanceLogger.h"

namespace DidadivuApp {

using Diagnostics::DiagnosticsSnapshot;
using Diagnostics::HostPerformanceLogger;
using Diagnostics::HostPerformanceMetrics;
using Diagnostics::HostPerformanceSummary;
using Diagnostics::LogLevel;
using Diagnostics::defaultDiagnosticsPath;

DiagnosticsSnapshot diagnosticsSnapshot(const HostController& c) {
    DiagnosticsSnapshot s;
    s.exportedAt = QDateTime::currentDateTimeUtc();
    s.hostName = c.hostName();
    s.hostAddress = c.hostAddress();
    s.isListening = c.isListening();
    // The controller keeps the port in 64 bits; an int still holds the highest port, 65535.
    s.port = static_cast<int>(c.port());
    s.storedVideoMode = c.videoModeRaw();
    s.storedCodec = c.preferredCodecRaw();
    s.liveQuality = c.liveQuality();
    s.connectionCount = c.connectionCount();
    s.controlMessageCount = c.controlMessageCount();
    s.datagramCount = c.datagramCount();
    s.inputLatency = c.inputLatencyStats();
    s.logs = c.logs();
    return s;
}

std::optional<HostPerformanceMetrics> collectPerformanceMetrics(const HostController& c,
                                                                const HostPerformanceLogger& logger) {
    // An empty result means no sample at all, as opposed to a sample of zeros.
    if (!c.isListening()) return std::nullopt;
    HostPerformanceMetrics m;
    m.timestamp = logger.nowSeconds();
    m.elapsedSeconds = logger.elapsedSeconds();
    m.cpuPercent = c.latestHostCpuPercent();
    m.memoryMB = c.latestHostMemMB();
    m.fps = c.videoFramesPerSecond();
    // Decimal megabits: 8'500'000 bit/s becomes 8.5.
    m.bitrateMbps = static_cast<double>(c.videoBitrateBps()) / 1'000'000.0;
    m.connectedClients = c.connectionCount();
    return m;
}

void installDiagnosticsAndPerformanceHooks(HostController& controller, std::shared_ptr<HostPerformanceLogger> logger) {
    QPointer<HostController> weak(&controller);
    auto& hooks = controller.hooks();
    const auto addLog = [weak](LogLevel level, const QString& message) {
        if (weak) weak->addLog(level, message);
    };
    hooks.exportDiagnostics = [weak, addLog](const QString& destination) -> QString {
        if (!weak) return {};
        // Left unset for an empty destination, which makes the exporter choose its default file;
        // an empty path would not say the same.
        std::optional<std::filesystem::path> path;
        if (!destination.isEmpty()) path = std::filesystem::path(destination.toStdString());
        return QString::fromStdString(exportDiagnostics(diagnosticsSnapshot(*weak), path, addLog).string());
    };
    hooks.defaultDiagnosticsPath = [] {
        return QString::fromStdString(defaultDiagnosticsPath(QDateTime::currentDateTime()).string());
    };
    hooks.startPerformanceSession = [weak, logger](const QString& sessionId) {
        // An id that does not parse is replaced by a random one, so a session starts in either
        // case.
        const auto id = Support::Uuid::parse(sessionId.toStdString()).value_or(Support::Uuid::random());
        logger->startSession(id);
        // The logger keeps the sampling callback, so a shared_ptr captured in it would make the
        // logger own itself and never be freed.
        std::weak_ptr<HostPerformanceLogger> loggerRef = logger;
        logger->startPeriodicLogging(5000, [weak, loggerRef]() -> std::optional<HostPerformanceMetrics> {
            const auto l = loggerRef.lock();
            if (!weak || !l) return std::nullopt;
            return collectPerformanceMetrics(*weak, *l);
        });
    };
    // Needs only the logger, hence no check of the controller.
    hooks.stopPerformanceSession = [logger] { logger->stopSession(); };
    hooks.finalizePerformanceLogging = [weak, logger] {
        if (!weak) return;
        if (const auto file = logger->logFile()) {
            weak->setPerformanceSummary(
                std::make_shared<const HostPerformanceSummary>(HostPerformanceLogger::analyzeLogFile(*file)));
        }
        logger->stopSession();
        // Null as long as no summary was set, and then nothing is logged.
        if (const auto summary = weak->performanceSummary()) weak->addLog(LogLevel::info, summary->toFormattedString());
    };
}

}  // namespace DidadivuApp
