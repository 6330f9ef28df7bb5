/*
 * Connects the save dialog and the model to runDiagnosticsExport, which gets one function that
 * exports to a path and one that adds a log line.
 */
#include "DidadivuApp/ui/DiagnosticsExportDialog.h"

#include "DidadivuApp/control/ShellModel.h"
#include "DidadivuApp/control/diagnostics/DiagnosticsExport.h"
#include "DidadivuApp/ui/DiagnosticsSaveDialog.h"

namespace DidadivuApp {

using Diagnostics::LogLevel;

void exportDiagnostics(QWidget* parent, ShellModel& model) {
    DiagnosticsSaveDialog chooser(parent);
    // The chooser is a local and both functions hold the model by reference, so they are valid
    // only during this call.
    runDiagnosticsExport(
        chooser,
        [&model](const std::filesystem::path& path) {
            return std::filesystem::path(model.exportDiagnostics(QString::fromStdString(path.string())).toStdString());
        },
        [&model](LogLevel level, const QString& message) { model.addLog(level, message); });
}

}  // namespace DidadivuApp
