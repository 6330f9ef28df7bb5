#pragma once

#include <QString>
#include <vector>

namespace DidadivuApp::View {

// The main window's tabs by number, in sidebar order.
enum class SidebarTab { overview = 0, connections = 1, trustedDevices = 2, logs = 3, settings = 4 };

struct SidebarTabInfo {
    SidebarTab tab;
    // The untranslated label (the translation key, context "SidebarTabs").
    const char* label;
    // Resource path of the icon (without the size suffix).
    QString iconBaseName;
};

// The five tabs in sidebar order: Overview, Connections, Trusted Devices,
// Logs, then (after a divider) Settings.
const std::vector<SidebarTabInfo>& sidebarTabs();

// The tab a selection number shows: 0 to 4 as they are, any other number
// shows the overview.
SidebarTab tabShownForSelection(int selectedTab);

// Whether a selection number has a sidebar row (0 to 4).
bool isSidebarRow(int selectedTab);

// The translated label of a tab.
QString sidebarLabel(SidebarTab tab);

}  // namespace DidadivuApp::View
