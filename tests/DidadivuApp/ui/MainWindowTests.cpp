// The main window: tabs, title, menus and shortcuts, the update item, the
// error alert, and the Korean translation.
#include <gtest/gtest.h>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>

#include "DidadivuApp/control/settings/InterfaceTranslator.h"
#include "DidadivuApp/control/settings/SoftwareUpdater.h"
#include "DidadivuApp/ui/ErrorAlert.h"
#include "DidadivuApp/ui/MainWindow.h"
#include "FakeShellModel.h"

using namespace DidadivuApp;
using DidadivuApp::Settings::InterfaceTranslator;
using DidadivuApp::Settings::SoftwareUpdater;
using DidadivuApp::Settings::UnavailableSoftwareUpdater;

namespace {

// The window takes the model and the updater, so it is declared after them: members are built in
// this order and destroyed in reverse, and the window is gone before the objects it uses.
struct MainWindowTest : ::testing::Test {
    FakeShellModel model;
    UnavailableSoftwareUpdater updater;
    MainWindow window{model, updater};

    // One text per row, the divider included. The divider has no text and gives an empty string,
    // so the five tabs produce six entries.
    QStringList sidebarTexts() const {
        QStringList texts;
        for (int row = 0; row < window.sidebar()->count(); ++row) {
            texts << window.sidebar()->item(row)->text();
        }
        return texts;
    }
};

// An updater that could check, to see the item follow it.
class ReadyUpdater : public SoftwareUpdater {
public:
    bool ready = false;
    int checks = 0;
    bool canCheckForUpdates() const override { return ready; }
    void checkForUpdates() override { ++checks; }
    // The flag is stored first, so a slot that calls canCheckForUpdates() during the signal gets
    // the new answer.
    void setReady(bool value) {
        ready = value;
        emit canCheckForUpdatesChanged(value);
    }
};

}  // namespace

TEST_F(MainWindowTest, SidebarHasTheFiveTabsInOrderWithADividerBeforeSettings) {
    EXPECT_EQ(sidebarTexts(),
              QStringList({QStringLiteral("Overview"), QStringLiteral("Connections"), QStringLiteral("Trusted Devices"),
                           QStringLiteral("Logs"), QString(), QStringLiteral("Settings")}));
    // Without flags the divider can be neither selected nor enabled. It takes row 4, so Settings
    // is row 5 although its tab index is 4.
    EXPECT_EQ(window.sidebar()->item(4)->flags(), Qt::NoItemFlags);
    EXPECT_GE(window.sidebar()->minimumWidth(), 180);
    EXPECT_EQ(window.minimumSize(), QSize(720, 480));
    EXPECT_EQ(window.selectedTab(), 0);
}

TEST_F(MainWindowTest, TabSelectionTable) {
    struct Case {
        int selected;
        int page;
        int highlighted;
    };
    // 5 and -1 name no tab: selectedTab() keeps the number as given, while the page falls back to
    // 0 and no row is highlighted (-1). The final 2 checks that a valid selection works again
    // after these.
    const Case cases[] = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {4, 4, 4}, {5, 0, -1}, {-1, 0, -1}, {2, 2, 2}};
    for (const auto& c : cases) {
        window.setSelectedTab(c.selected);
        EXPECT_EQ(window.selectedTab(), c.selected);
        EXPECT_EQ(window.currentPage(), window.page(c.page)) << c.selected;
        EXPECT_EQ(window.highlightedTab(), c.highlighted) << c.selected;
    }
}

TEST_F(MainWindowTest, ClickingASidebarRowSelectsItsTabAndTheDividerSelectsNothing) {
    // Rows before the divider equal their tab index; after it the tab is the row minus one, so row
    // 5 selects tab 4.
    window.sidebar()->setCurrentRow(5);  // Settings, after the divider
    EXPECT_EQ(window.selectedTab(), 4);
    EXPECT_EQ(window.currentPage(), window.page(4));
    window.sidebar()->setCurrentRow(1);
    EXPECT_EQ(window.selectedTab(), 1);
    // Making the divider current must leave the earlier choice, tab 1, in place.
    window.sidebar()->setCurrentRow(4);  // the divider cannot be chosen
    EXPECT_EQ(window.selectedTab(), 1);
}

TEST_F(MainWindowTest, TitleFollowsListeningAndPort) {
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Didadivu \u00B7 Idle"));
    model.setListening(true);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Didadivu \u00B7 Listening :8484"));
    // The port changes while the model is listening, so the title has to follow portChanged too
    // and not just the start. 8484 in the check above is the fake's initial port.
    model.setPort(9000);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Didadivu \u00B7 Listening :9000"));
    bool toolbarShowsIt = false;
    // The search covers nested children and goes by text alone, so a label anywhere in the window
    // that repeats the title satisfies it.
    for (QLabel* label : window.findChildren<QLabel*>()) {
        toolbarShowsIt = toolbarShowsIt || label->text() == window.windowTitle();
    }
    EXPECT_TRUE(toolbarShowsIt);
    model.setListening(false);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Didadivu \u00B7 Idle"));
}

TEST_F(MainWindowTest, MenusAndShortcuts) {
    QStringList menuTitles;
    for (QAction* action : window.menuBar()->actions()) {
        menuTitles << action->text();
    }
    EXPECT_EQ(menuTitles, QStringList({QStringLiteral("&Didadivu"), QStringLiteral("&Host"), QStringLiteral("&View")}));

    struct Case {
        QAction* action;
        const char* text;
        QKeySequence shortcut;
    };
    const Case cases[] = {
        {window.toggleListenerAction(), "Start Listener", QKeySequence(Qt::CTRL | Qt::Key_L)},
        {window.settingsAction(), "Settings…", QKeySequence(Qt::CTRL | Qt::Key_Comma)},
        {window.clearLogAction(), "Clear Log", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_K)},
        {window.exportDiagnosticsAction(), "Export Diagnostics…", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E)},
        {window.quitAction(), "Quit Didadivu", QKeySequence(Qt::CTRL | Qt::Key_Q)},
    };
    for (const auto& c : cases) {
        // The expected texts are narrow strings and some contain "…", which takes three bytes in
        // UTF-8, so they must be decoded as UTF-8 to compare equal.
        EXPECT_EQ(c.action->text(), QString::fromUtf8(c.text));
        EXPECT_EQ(c.action->shortcut(), c.shortcut) << c.text;
    }

    // The same action starts or stops depending on the model's state. The fake turns listening on
    // during the first trigger, which changes the text, so the second trigger reaches
    // stopListening().
    window.toggleListenerAction()->trigger();
    EXPECT_EQ(model.startCalls, 1);
    EXPECT_EQ(window.toggleListenerAction()->text(), QStringLiteral("Stop Listener"));
    window.toggleListenerAction()->trigger();
    EXPECT_EQ(model.stopCalls, 1);

    window.clearLogAction()->trigger();
    EXPECT_EQ(model.clearLogCalls, 1);

    // Without a settings sheet, "Settings…" shows the Settings tab.
    window.settingsAction()->trigger();
    EXPECT_EQ(window.selectedTab(), 4);
}

TEST_F(MainWindowTest, CheckForUpdatesIsDisabledWithTheBuildsUpdater) {
    EXPECT_EQ(window.checkForUpdatesAction()->text(), QStringLiteral("Check for Updates…"));
    EXPECT_FALSE(window.checkForUpdatesAction()->isEnabled());
}

TEST(MainWindowUpdater, TheItemFollowsTheUpdatersReadiness) {
    FakeShellModel model;
    ReadyUpdater updater;
    MainWindow window(model, updater);
    // ReadyUpdater begins with ready false, so the item must be disabled before any signal
    // arrives.
    EXPECT_FALSE(window.checkForUpdatesAction()->isEnabled());
    updater.setReady(true);
    EXPECT_TRUE(window.checkForUpdatesAction()->isEnabled());
    // The item must be enabled here, because QAction::trigger() does nothing on a disabled action
    // and checks would stay 0.
    window.checkForUpdatesAction()->trigger();
    EXPECT_EQ(updater.checks, 1);
    updater.setReady(false);
    EXPECT_FALSE(window.checkForUpdatesAction()->isEnabled());
}

TEST_F(MainWindowTest, ErrorAlertShowsEvenAnEmptyMessageAsPlainTextAndOkClearsIt) {
    window.show();
    ErrorAlert* alert = window.errorAlert();
    EXPECT_FALSE(alert->isVisible());
    // An empty message is still an error; only nullopt means there is none. The fake sees nullopt
    // change to QString() and emits, so the alert must test for a value and not for text.
    model.setErrorMessage(QString());
    ASSERT_TRUE(alert->isVisible());
    EXPECT_EQ(alert->text(), QString());
    alert->button(QMessageBox::Ok)->click();
    EXPECT_FALSE(alert->isVisible());
    // Dismissing has to clear the model as well as hide the alert. If the model kept the message,
    // setting the same text again would count as no change and the alert would not come back.
    EXPECT_FALSE(model.error.has_value());

    const QString message = QStringLiteral("<b>Port</b> 80 is not allowed. Choose a port from 1024 to 65535.");
    model.setErrorMessage(message);
    ASSERT_TRUE(alert->isVisible());
    EXPECT_EQ(alert->text(), message);
    // text() returns the same string whether or not its tags are rendered, so the format is
    // checked separately. As plain text, the user sees the <b> tags literally.
    EXPECT_EQ(alert->textFormat(), Qt::PlainText);
    EXPECT_EQ(alert->windowTitle(), QStringLiteral("Didadivu"));
    // Closing the alert without pressing Ok must clear the error too.
    alert->close();
    EXPECT_FALSE(model.error.has_value());

    // Cleared elsewhere: the alert goes away.
    model.setErrorMessage(QStringLiteral("x"));
    ASSERT_TRUE(alert->isVisible());
    // The opposite direction: the model drops the error and the open alert has to follow.
    model.setErrorMessage(std::nullopt);
    EXPECT_FALSE(alert->isVisible());
}

TEST_F(MainWindowTest, TheWindowIsHiddenNotDeletedWhenClosed) {
    int closedSignals = 0;
    QObject::connect(&window, &MainWindow::closed, [&] { ++closedSignals; });
    window.show();
    // close() returns true when the close event was accepted, so the window hides itself without
    // refusing the event.
    EXPECT_TRUE(window.close());
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(closedSignals, 1);
    // The window is a member of the fixture and not allocated with new, so Qt must not delete it
    // on close. Staying alive also lets it be shown again below.
    EXPECT_FALSE(window.testAttribute(Qt::WA_DeleteOnClose));
    window.show();
    EXPECT_TRUE(window.isVisible());
}

TEST_F(MainWindowTest, KoreanTranslationAppliesAtOnceAndEnglishPutsItBack) {
    InterfaceTranslator translator;
    ASSERT_TRUE(translator.apply(QStringLiteral("ko")));
    // Qt queues the language change for the windows when a translator is installed, and no event
    // loop runs here to deliver it. Sending the posted events now makes the window update its
    // texts before the checks.
    QApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
    EXPECT_EQ(translator.locale().language(), QLocale::Korean);
    EXPECT_EQ(window.sidebar()->item(0)->text(), QStringLiteral("개요"));
    EXPECT_EQ(window.sidebar()->item(5)->text(), QStringLiteral("설정"));
    EXPECT_EQ(window.toggleListenerAction()->text(), QStringLiteral("리스너 시작"));
    EXPECT_EQ(window.checkForUpdatesAction()->text(), QStringLiteral("업데이트 확인…"));
    // The title is the product name and the state: the same in every language.
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Didadivu \u00B7 Idle"));

    // apply() returns false for English even though the switch takes effect: the checks below find
    // the source texts again.
    EXPECT_FALSE(translator.apply(QStringLiteral("en")));
    QApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
    EXPECT_EQ(window.sidebar()->item(0)->text(), QStringLiteral("Overview"));
    EXPECT_EQ(window.toggleListenerAction()->text(), QStringLiteral("Start Listener"));
}

TEST(MainWindowLanguage, AWindowBuiltAfterTheLanguageIsChosenStartsInIt) {
    InterfaceTranslator translator;
    ASSERT_TRUE(translator.apply(QStringLiteral("ko")));
    // Delivered before the window exists, so the Korean texts checked below can only come from its
    // construction and not from a later language change.
    QApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
    FakeShellModel model;
    UnavailableSoftwareUpdater updater;
    MainWindow window(model, updater);
    EXPECT_EQ(window.sidebar()->item(3)->text(), QStringLiteral("로그"));
    EXPECT_EQ(window.clearLogAction()->text(), QStringLiteral("로그 지우기"));
    // The language applies to the whole application, so it is put back to English for tests that
    // run later in the same process.
    translator.apply(QStringLiteral("en"));
    QApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
}
