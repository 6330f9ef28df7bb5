// The fixed texts of the window title, the tray item and the sidebar.
#include <gtest/gtest.h>

#include "DidadivuApp/control/view/MenuBarStatus.h"
#include "DidadivuApp/control/view/SidebarTabs.h"
#include "DidadivuApp/control/view/WindowTitle.h"

using namespace DidadivuApp;
using DidadivuApp::View::HostStatus;
using DidadivuApp::View::isSidebarRow;
using DidadivuApp::View::MenuBarState;
using DidadivuApp::View::menuBarState;
using DidadivuApp::View::sidebarLabel;
using DidadivuApp::View::SidebarTab;
using DidadivuApp::View::sidebarTabs;
using DidadivuApp::View::tabShownForSelection;
using DidadivuApp::View::windowTitleText;

TEST(WindowTitle, FollowsTheListeningStateAndPort) {
    struct Case {
        bool listening;
        std::int64_t port;
        const char* expected;
    };
    // The port appears in the title just while listening; both idle rows give the same text
    // whatever the port is.
    const Case cases[] = {
        {false, 8484, "Didadivu \u00B7 Idle"},
        {false, 1024, "Didadivu \u00B7 Idle"},
        {true, 8484, "Didadivu \u00B7 Listening :8484"},
        {true, 65535, "Didadivu \u00B7 Listening :65535"},  // no digit grouping
        {true, 1024, "Didadivu \u00B7 Listening :1024"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(windowTitleText(c.listening, c.port), QString::fromUtf8(c.expected)) << c.port;
    }
}

TEST(MenuBarStatus, TableOfStates) {
    // The toggle text names what a click will do and not the present state, so it reads "Stop
    // Listener" in both listening rows. The icon is a resource path without a file extension.
    struct Case {
        bool listening;
        bool connected;
        HostStatus status;
        const char* statusText;
        const char* toggle;
        const char* description;
        const char* icon;
    };
    const Case cases[] = {
        {false, false, HostStatus::idle, "Idle", "Start Listener", "Didadivu \u2014 idle", ":/icons/tray-idle"},
        // A stale connection flag does not count while not listening.
        {false, true, HostStatus::idle, "Idle", "Start Listener", "Didadivu \u2014 idle", ":/icons/tray-idle"},
        {true, false, HostStatus::listening, "Listening :8484", "Stop Listener", "Didadivu \u2014 listening",
         ":/icons/tray-listening"},
        {true, true, HostStatus::connected, "Connected :8484", "Stop Listener", "Didadivu \u2014 client connected",
         ":/icons/tray-connected"},
    };
    for (const auto& c : cases) {
        const MenuBarState state = menuBarState(c.listening, 8484, c.connected);
        EXPECT_EQ(state.status, c.status);
        EXPECT_EQ(state.statusText, QString::fromUtf8(c.statusText));
        // The menu line is the status text with the application's name in front, so the two cannot
        // drift apart.
        EXPECT_EQ(state.statusItemText, QStringLiteral("Didadivu \u2014 ") + QString::fromUtf8(c.statusText));
        EXPECT_EQ(state.toggleTitle, QString::fromUtf8(c.toggle));
        EXPECT_EQ(state.accessibleDescription, QString::fromUtf8(c.description));
        EXPECT_EQ(state.iconBaseName, QString::fromUtf8(c.icon));
    }
    // Another port than in the table, to show that the number comes from the argument.
    EXPECT_EQ(menuBarState(true, 12345, false).statusText, QStringLiteral("Listening :12345"));
}

TEST(SidebarTabs, OrderLabelsAndSelection) {
    const auto& tabs = sidebarTabs();
    // ASSERT stops here on a wrong count, as the loop below would otherwise read past the end of
    // the list.
    ASSERT_EQ(tabs.size(), 5u);
    const char* labels[] = {"Overview", "Connections", "Trusted Devices", "Logs", "Settings"};
    for (int i = 0; i < 5; ++i) {
        // The enum value of a tab is also its row number. Reordering either the enum or the list
        // alone breaks the selection cases below.
        EXPECT_EQ(static_cast<int>(tabs[i].tab), i);
        EXPECT_STREQ(tabs[i].label, labels[i]);
        EXPECT_EQ(sidebarLabel(tabs[i].tab), QString::fromUtf8(labels[i]));
    }
    struct Case {
        int selected;
        SidebarTab shown;
        bool row;
    };
    // A number outside 0 to 4 shows the overview but is no row. So 0 and 5 show the same tab, and
    // isSidebarRow is needed to tell a real selection from the fallback.
    const Case cases[] = {
        {0, SidebarTab::overview, true},   {1, SidebarTab::connections, true},  {2, SidebarTab::trustedDevices, true},
        {3, SidebarTab::logs, true},       {4, SidebarTab::settings, true},     {5, SidebarTab::overview, false},
        {-1, SidebarTab::overview, false}, {1000, SidebarTab::overview, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tabShownForSelection(c.selected), c.shown) << c.selected;
        EXPECT_EQ(isSidebarRow(c.selected), c.row) << c.selected;
    }
}
