#pragma once

#include <QWidget>
#include <functional>

#include "DidadivuApp/control/view/SidebarTabs.h"

namespace DidadivuApp {

class HostController;
class ShellModel;
namespace Settings {
class SoftwareUpdater;
}

// What the tab pages are built from. The tabs' own widgets take what they need
// from here; add fields (the controller, the trust store) as the tabs need them.
struct TabPageContext {
    ShellModel& model;
    // Called by a page to select another tab (the overview's "View All").
    std::function<void(int)> selectTab;
    // The controller the tabs show and change; without it a tab is an empty
    // page.
    HostController* controller = nullptr;
    // The updater of the settings tab's version card (may be null).
    Settings::SoftwareUpdater* updater = nullptr;
};

// Builds the page of one tab. This is the one place where the tabs' widgets
// are slotted in; the main window owns the sidebar and the page stack.
QWidget* buildTabPage(View::SidebarTab tab, const TabPageContext& context, QWidget* parent);

}  // namespace DidadivuApp
