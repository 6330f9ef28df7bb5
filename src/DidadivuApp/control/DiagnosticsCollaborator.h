#pragma once

#include <QString>

namespace DidadivuApp {

// The diagnostics export and the performance log of each listening period as
// the controller sees them (the application's: DiagnosticsAndPerformance).
// Main thread only.
class DiagnosticsCollaborator {
public:
    virtual ~DiagnosticsCollaborator() = default;

    // Writes the export to `destination` (empty: the default file) and returns
    // the path written; throws what the file writer throws.
    virtual QString exportDiagnostics(const QString& destination) = 0;
    virtual QString defaultDiagnosticsPath() const = 0;
    // Starts the periodic performance log for a new listening period (under a
    // session id of its own).
    virtual void startPerformanceSession() = 0;
    // A failed launch: stop without a summary.
    virtual void stopPerformanceSession() = 0;
    // Stop and analyse; publishes performanceSummary through the controller.
    virtual void finalizePerformanceLogging() = 0;
};

}  // namespace DidadivuApp
