/*
 * Maps a sidebar tab to a newly built page, passing each page just the parts of the context it
 * uses. The parent given by the caller owns the result.
 */
#include "DidadivuApp/ui/TabPages.h"

#include "DidadivuApp/control/HostController.h"
#include "DidadivuApp/ui/ConnectionsTab.h"
#include "DidadivuApp/ui/LogViews.h"
#include "DidadivuApp/ui/OverviewTab.h"
#include "DidadivuApp/ui/SettingsTab.h"
#include "DidadivuApp/ui/TrustedDevicesTab.h"

namespace DidadivuApp {

using View::SidebarTab;

QWidget* buildTabPage(SidebarTab tab, const TabPageContext& context, QWidget* parent) {
    if (HostController* controller = context.controller) {
        // There is no default case, so compilers can warn when a new tab is not handled. A value
        // matching no case leaves the switch and gets the empty page below.
        switch (tab) {
        case SidebarTab::overview:
            return new OverviewTab(controller, &context.model, context.selectTab, systemClipboardCopy(), parent);
        case SidebarTab::connections: return new ConnectionsTab(controller, parent);
        case SidebarTab::trustedDevices: return new TrustedDevicesTab(controller->trustStore(), parent);
        case SidebarTab::logs: return new LogTab(controller, systemClipboardCopy(), {}, parent);
        case SidebarTab::settings: return new SettingsTab(controller, context.updater, parent);
        }
    }
    // Without a controller (widget tests over a fake model) a tab is an empty page.
    return new QWidget(parent);
}

}  // namespace DidadivuApp
