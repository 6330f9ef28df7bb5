#include "DidadivuApp/ui/DiagnosticsExportDialog.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <exception>

#include "DidadivuApp/control/ShellModel.h"

namespace DidadivuApp {

void exportDiagnostics(QWidget* parent, ShellModel& model)
{
    QFileDialog dialog(parent, QCoreApplication::translate("DiagnosticsExport", "Export Diagnostics…"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(QCoreApplication::translate("DiagnosticsExport", "JSON (*.json)"));
    dialog.setDefaultSuffix(QStringLiteral("json"));
    dialog.selectFile(QStringLiteral("Didadivu-Diagnostics.json"));
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty() || files.first().isEmpty()) {
        return;
    }
    try {
        model.exportDiagnostics(files.first());
    } catch (const std::exception& error) {
        model.addLog(LogLevel::error,
                     QStringLiteral("Diagnostics export failed: ") + QString::fromUtf8(error.what()));
    }
}

}  // namespace DidadivuApp
