/*
 * Runs a modal file dialog and turns its outcome into an optional path, where no value means that
 * nothing was chosen.
 */
#include "DidadivuApp/ui/DiagnosticsSaveDialog.h"

#include <QCoreApplication>
#include <QFileDialog>

#include "Support/Paths.h"

namespace DidadivuApp {

std::optional<std::filesystem::path> DiagnosticsSaveDialog::chooseSaveLocation(const QString& proposedFileName) {
    QFileDialog dialog(parent_);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(QCoreApplication::translate("DidadivuApp::DiagnosticsSaveDialog", "JSON (*.json)"));
    // A name typed without an extension gets this one: "report" becomes "report.json".
    dialog.setDefaultSuffix(QStringLiteral("json"));
    dialog.setDirectory(QString::fromStdString(Support::documentsDirectory().string()));
    dialog.selectFile(proposedFileName);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const auto files = dialog.selectedFiles();
    // An accepted dialog without a usable name counts as cancelled, so callers never receive an
    // empty path.
    if (files.isEmpty() || files.first().isEmpty()) return std::nullopt;
    return std::filesystem::path(files.first().toStdString());
}

}  // namespace DidadivuApp
