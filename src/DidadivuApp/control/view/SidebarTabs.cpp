/*
 * Holds the fixed table of sidebar tabs and maps selection numbers and tabs onto it. Labels are
 * stored untranslated and looked up by sidebarLabel on each call, so a language change takes
 * effect although the table is built once.
 */
#include "DidadivuApp/control/view/SidebarTabs.h"

#include <QCoreApplication>

namespace DidadivuApp::View {

const std::vector<SidebarTabInfo>& sidebarTabs() {
    static const std::vector<SidebarTabInfo> tabs = {
        {SidebarTab::overview, QT_TRANSLATE_NOOP("SidebarTabs", "Overview"), QStringLiteral(":/icons/tab-overview")},
        {SidebarTab::connections, QT_TRANSLATE_NOOP("SidebarTabs", "Connections"),
         QStringLiteral(":/icons/tab-connections")},
        {SidebarTab::trustedDevices, QT_TRANSLATE_NOOP("SidebarTabs", "Trusted Devices"),
         QStringLiteral(":/icons/tab-trusted-devices")},
        {SidebarTab::logs, QT_TRANSLATE_NOOP("SidebarTabs", "Logs"), QStringLiteral(":/icons/tab-logs")},
        {SidebarTab::settings, QT_TRANSLATE_NOOP("SidebarTabs", "Settings"), QStringLiteral(":/icons/tab-settings")},
    };
    return tabs;
}

// The bounds repeat the numbers of SidebarTab, so adding a tab means changing them too.
bool isSidebarRow(int selectedTab) { return selectedTab >= 0 && selectedTab <= 4; }

SidebarTab tabShownForSelection(int selectedTab) {
    // The range check comes before the cast, so 7 or -1 gives overview.
    return isSidebarRow(selectedTab) ? static_cast<SidebarTab>(selectedTab) : SidebarTab::overview;
}

QString sidebarLabel(SidebarTab tab) {
    for (const auto& info : sidebarTabs()) {
        if (info.tab == tab) {
            return QCoreApplication::translate("SidebarTabs", info.label);
        }
    }
    // Reached only for a value with no row in the table.
    return {};
}

}  // namespace DidadivuApp::View
