// The start-up chain, the window's life with and without a system tray, and
// the tray item.
#include <gtest/gtest.h>
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>

#include "DidadivuApp/control/settings/InterfaceTranslator.h"
#include "DidadivuApp/control/settings/SoftwareUpdater.h"
#include "DidadivuApp/ui/AppShell.h"
#include "DidadivuApp/ui/MainWindow.h"
#include "DidadivuApp/ui/MenuBarController.h"
#include "DidadivuApp/ui/PairingAlert.h"
#include "FakeShellModel.h"

using namespace DidadivuApp;
using DidadivuApp::Settings::InterfaceTranslator;
using DidadivuApp::Settings::UnavailableSoftwareUpdater;
using DidadivuApp::Trust::PairingRequest;
using DidadivuApp::View::HostStatus;

namespace {

// Exercises the application shell against a fake model, then the tray menu controller by itself.
// The shell tests go through a small fixture that counts quit requests instead of ending the
// process; the sequence is to build it, set the model's state, call start(), and then show or
// close the window and read the counters. The controller tests drive the fake model directly and
// read back the menu texts, tooltip, icon and call counts. Window and tray state is read straight
// after each call, with no event loop running.
struct Shell {
    FakeShellModel model;
    UnavailableSoftwareUpdater updater;
    int quits = 0;
    // Declared last because it is built from references to model and updater, and its quit
    // callback increments quits; members are destroyed in reverse, so the shell also goes first.
    AppShell shell;

    explicit Shell(bool tray, bool autostart = false)
        : shell(model, updater, AppShell::Options{tray, [this] { ++quits; }}) {
        // Runs after the shell is constructed but before any test calls start(), so the autostart
        // tests depend on the value being read at start() or later.
        model.autostartValue = autostart;
    }
};

// Writes separators as "-", so one list comparison checks texts, order and grouping together.
QStringList menuTexts(QMenu* menu) {
    QStringList texts;
    for (QAction* action : menu->actions()) {
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    }
    return texts;
}

}  // namespace

TEST(AppShell, WithoutATrayTheWindowIsShownAndClosingItQuits) {
    Shell s(false);
    s.shell.start();
    EXPECT_TRUE(s.shell.mainWindow().isVisible());
    EXPECT_EQ(s.shell.menuBarController(), nullptr);
    // With this Qt setting on, closing the last window would end the application by itself,
    // without going through the shell's quit callback.
    EXPECT_FALSE(QGuiApplication::quitOnLastWindowClosed());
    EXPECT_EQ(s.quits, 0);
    s.shell.mainWindow().close();
    EXPECT_EQ(s.quits, 1);
}

TEST(AppShell, WithATrayTheWindowStaysHiddenAndClosingItKeepsTheApp) {
    Shell s(true);
    s.shell.start();
    EXPECT_FALSE(s.shell.mainWindow().isVisible());
    ASSERT_NE(s.shell.menuBarController(), nullptr);
    MenuBarController* tray = s.shell.menuBarController();

    s.shell.showMainWindow();
    EXPECT_TRUE(s.shell.mainWindow().isVisible());
    s.shell.mainWindow().close();
    EXPECT_FALSE(s.shell.mainWindow().isVisible());
    EXPECT_EQ(s.quits, 0);
    // Closing the window to the tray must not stop the host either.
    EXPECT_EQ(s.model.stopCalls, 0);

    // Running the chain again (window shown again) changes nothing.
    s.shell.showMainWindow();
    s.shell.start();
    EXPECT_EQ(s.shell.menuBarController(), tray);
    EXPECT_TRUE(s.shell.mainWindow().isVisible());

    // The tray's Quit quits.
    menuTexts(tray->menu());
    // Relies on Quit being the last entry, an order that MenuFollowsTheHostState pins down.
    tray->menu()->actions().last()->trigger();
    EXPECT_EQ(s.quits, 1);
}

TEST(AppShell, AutostartStartsTheHostExactlyOnce) {
    struct Case {
        bool autostart;
        bool alreadyListening;
        int starts;
    };
    // Autostart off gives 0 starts, autostart with an idle host gives 1, and a host that is
    // already listening is not started again.
    const Case cases[] = {{false, false, 0}, {true, false, 1}, {true, true, 0}};
    for (const auto& c : cases) {
        Shell s(true, c.autostart);
        s.model.listening = c.alreadyListening;
        s.shell.start();
        s.shell.showMainWindow();
        s.shell.mainWindow().close();
        // Without this reset, a listening host alone could hold back the second start(). For
        // {true, true, 0} the host is now idle with autostart on, yet the count must stay 0: the
        // first start() settles the matter for good.
        s.model.listening = false;
        s.shell.start();
        EXPECT_EQ(s.model.startCalls, c.starts) << c.autostart << c.alreadyListening;
    }
}

TEST(AppShell, APairingRequestNeverShowsRaisesOrActivatesTheWindow) {
    // Hidden behind the tray, or minimized: the request's alert appears on
    // its own and the window stays as the user left it.
    struct Case {
        const char* name;
        bool tray;
        bool minimized;
    };
    // The hidden case needs the tray, since without one start() shows the window; the minimized
    // case uses exactly that shown window.
    for (const Case& c : {Case{"hidden", true, false}, Case{"minimized", false, true}}) {
        SCOPED_TRACE(c.name);
        Shell s(c.tray);
        s.shell.start();
        MainWindow& window = s.shell.mainWindow();
        if (c.minimized) window.showMinimized();
        // Qt counts a minimized window as visible, so this is false for the hidden case and true
        // for the minimized one.
        const bool visibleBefore = window.isVisible();
        // The second request arrives while the first is still pending, so the alert has to move on
        // to r2, again without touching the window.
        for (const char* id : {"r1", "r2"}) {
            s.model.setPending(PairingRequest{QString::fromLatin1(id), QStringLiteral("Tablet"), QStringLiteral("AB")});
            ASSERT_NE(window.pairingAlert(), nullptr);
            EXPECT_EQ(window.pairingAlert()->request().id, QString::fromLatin1(id));
            EXPECT_TRUE(window.pairingAlert()->isVisible());
            EXPECT_EQ(window.isVisible(), visibleBefore);
            EXPECT_EQ(window.isMinimized(), c.minimized);
            EXPECT_FALSE(window.isActiveWindow());
        }
        s.model.setPending(std::nullopt);
        // In the hidden case the alert was the only window on screen, and its going away must not
        // be taken for the user closing the app.
        EXPECT_EQ(s.quits, 0);
    }
}

TEST(AppShell, TraySettingsShowsTheWindowAndTheSettings) {
    Shell s(true);
    s.shell.start();
    s.shell.openSettings();
    EXPECT_TRUE(s.shell.mainWindow().isVisible());
    // A plain tab index, so a change in the tab order has to be carried over here.
    EXPECT_EQ(s.shell.mainWindow().selectedTab(), 4);
}

TEST(MenuBarController, MenuFollowsTheHostState) {
    FakeShellModel model;
    int shows = 0;
    int settings = 0;
    int exports = 0;
    MenuBarController::Actions actions;
    actions.showWindow = [&] { ++shows; };
    actions.openSettings = [&] { ++settings; };
    actions.exportDiagnostics = [&] { ++exports; };
    MenuBarController tray(model, actions);

    // The positions matter below: 2 is Show, 4 is Settings and 5 is Export Diagnostics, with
    // separators counted at 1 and 6.
    EXPECT_EQ(menuTexts(tray.menu()), QStringList({QStringLiteral("Didadivu \u2014 Idle"), QStringLiteral("-"),
                                                   QStringLiteral("Show Didadivu"), QStringLiteral("Start Listener"),
                                                   QStringLiteral("Settings…"), QStringLiteral("Export Diagnostics…"),
                                                   QStringLiteral("-"), QStringLiteral("Quit Didadivu")}));
    // The first entry only displays the state and cannot be clicked.
    EXPECT_FALSE(tray.statusItem()->isEnabled());
    EXPECT_EQ(tray.trayIcon()->toolTip(), QStringLiteral("Didadivu \u2014 Idle"));
    EXPECT_FALSE(tray.trayIcon()->icon().isNull());
    // The update check is not part of the tray menu.
    for (QAction* action : tray.menu()->actions()) {
        EXPECT_FALSE(action->text().contains(QStringLiteral("Updates")));
    }

    model.setListening(true);
    EXPECT_EQ(tray.statusItem()->text(), QStringLiteral("Didadivu \u2014 Listening :8484"));
    EXPECT_EQ(tray.trayIcon()->toolTip(), QStringLiteral("Didadivu \u2014 Listening :8484"));
    EXPECT_EQ(tray.toggleItem()->text(), QStringLiteral("Stop Listener"));
    EXPECT_EQ(tray.state().status, HostStatus::listening);

    model.setConnected(true);
    EXPECT_EQ(tray.state().status, HostStatus::connected);
    EXPECT_EQ(tray.statusItem()->text(), QStringLiteral("Didadivu \u2014 Connected :8484"));
    // The connected icon is painted green.
    const QImage image = tray.trayIcon()->icon().pixmap(22, 22).toImage();
    bool green = false;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // One nearly opaque pixel with strong green and low red and blue is enough. White
            // fails on red, and faint edge pixels fail on alpha, so neither can pass for the green
            // mark.
            green = green || (c.alpha() > 200 && c.green() > 150 && c.red() < 100 && c.blue() < 130);
        }
    }
    EXPECT_TRUE(green);

    model.setListening(false);  // the connection flag may lag: still idle
    EXPECT_EQ(tray.state().status, HostStatus::idle);
    EXPECT_EQ(tray.toggleItem()->text(), QStringLiteral("Start Listener"));

    // The same item starts or stops depending on the model's state when clicked: idle here, so it
    // starts; the second click finds the host listening and stops it.
    tray.toggleItem()->trigger();
    EXPECT_EQ(model.startCalls, 1);
    tray.toggleItem()->trigger();  // now listening
    EXPECT_EQ(model.stopCalls, 1);
    tray.menu()->actions()[2]->trigger();
    tray.menu()->actions()[4]->trigger();
    tray.menu()->actions()[5]->trigger();
    EXPECT_EQ(shows, 1);
    EXPECT_EQ(settings, 1);
    EXPECT_EQ(exports, 1);
}

TEST(MenuBarController, FollowsALanguageChange) {
    FakeShellModel model;
    // Set before the controller exists, so the first texts must come from reading the model at
    // construction, not from a change notice.
    model.listening = true;
    MenuBarController tray(model, {});
    InterfaceTranslator translator;
    ASSERT_TRUE(translator.apply(QStringLiteral("ko")));
    // Qt posts the language change to widgets instead of delivering it at once. No event loop runs
    // here, so the queue is flushed by hand before the texts are read.
    QApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
    EXPECT_EQ(tray.statusItem()->text(), QStringLiteral("Didadivu \u2014 수신 대기 중 :8484"));
    EXPECT_EQ(tray.toggleItem()->text(), QStringLiteral("리스너 중지"));
    EXPECT_EQ(tray.menu()->actions().last()->text(), QStringLiteral("Didadivu 종료"));
    // Switching back shows that the texts are rebuilt each time, and leaves English in place for
    // tests that run later in the same process.
    translator.apply(QStringLiteral("en"));
    QApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
    EXPECT_EQ(tray.statusItem()->text(), QStringLiteral("Didadivu \u2014 Listening :8484"));
}
