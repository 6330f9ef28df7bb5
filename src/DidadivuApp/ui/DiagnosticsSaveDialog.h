#pragma once

#include <QPointer>
#include <QWidget>

#include "DidadivuApp/control/diagnostics/DiagnosticsExport.h"

namespace DidadivuApp {

// The save dialog of the diagnostics export: JSON files only, new folders
// allowed, starting in the documents folder with the proposed name.
class DiagnosticsSaveDialog : public Diagnostics::DiagnosticsFileChooser {
public:
    explicit DiagnosticsSaveDialog(QWidget* parent = nullptr) : parent_(parent) {}
    std::optional<std::filesystem::path> chooseSaveLocation(const QString& proposedFileName) override;

private:
    QPointer<QWidget> parent_;
};

}  // namespace DidadivuApp
