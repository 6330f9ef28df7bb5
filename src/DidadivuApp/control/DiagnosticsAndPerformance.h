#pragma once

#include <QPointer>

#include <memory>
#include <optional>

#include "DidadivuApp/control/DiagnosticsCollaborator.h"

namespace DidadivuApp {

class HostController;
namespace Diagnostics {
class HostPerformanceLogger;
struct DiagnosticsSnapshot;
struct HostPerformanceMetrics;
}  // namespace Diagnostics

// What the diagnostics file says, read from the controller now.
Diagnostics::DiagnosticsSnapshot diagnosticsSnapshot(const HostController& controller);
// A performance sample while listening (none otherwise): the host's CPU and
// memory, the stream's frame and bit rate, the connected clients.
std::optional<Diagnostics::HostPerformanceMetrics> collectPerformanceMetrics(
    const HostController& controller, const Diagnostics::HostPerformanceLogger& logger);

// The application's diagnostics and performance log: the export with its
// default file, a performance session per listening period sampled every 5
// seconds, and at its end the summary (published and logged). Does nothing
// once the controller is gone.
class DiagnosticsAndPerformance final : public DiagnosticsCollaborator {
public:
    DiagnosticsAndPerformance(HostController& controller, std::shared_ptr<Diagnostics::HostPerformanceLogger> logger);

    QString exportDiagnostics(const QString& destination) override;
    QString defaultDiagnosticsPath() const override;
    void startPerformanceSession() override;
    void stopPerformanceSession() override;
    void finalizePerformanceLogging() override;

private:
    QPointer<HostController> controller_;
    std::shared_ptr<Diagnostics::HostPerformanceLogger> logger_;
};

}  // namespace DidadivuApp
