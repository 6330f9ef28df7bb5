#pragma once

class QWidget;

namespace DidadivuApp {

class ShellModel;

// The save dialog of the diagnostics export ("Export Diagnostics…" in the
// window's menu and the tray menu). A cancelled dialog does nothing; a failed
// export becomes an error line in the application log.
void exportDiagnostics(QWidget* parent, ShellModel& model);

}  // namespace DidadivuApp
