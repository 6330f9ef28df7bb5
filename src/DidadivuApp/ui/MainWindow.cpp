/*
 * Builds the main window around one number, the selected tab, and keeps its labels in step with
 * the shell model and the updater. The constructor makes the sidebar, pages, title bar and menus
 * first, then connects the signals, and last fills in the texts and selects tab 0. A sidebar click
 * and a page's callback both end in setSelectedTab(), which moves the stack and the highlight
 * together. Model signals lead to refreshTitle(), while a language change leads to retranslate(),
 * which rewrites the fixed texts and then calls the refresh methods.
 */
#include "DidadivuApp/ui/MainWindow.h"

#include <QAction>
#include <QCloseEvent>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolBar>

#include "DidadivuApp/control/ShellModel.h"
#include "DidadivuApp/control/settings/SoftwareUpdater.h"
#include "DidadivuApp/control/view/MenuBarStatus.h"
#include "DidadivuApp/control/view/SidebarTabs.h"
#include "DidadivuApp/control/view/WindowTitle.h"
#include "DidadivuApp/ui/AppIcons.h"
#include "DidadivuApp/ui/ErrorAlert.h"
#include "DidadivuApp/ui/PairingAlert.h"
#include "DidadivuApp/ui/PairingAlertPresenter.h"
#include "DidadivuApp/ui/TabPages.h"

namespace DidadivuApp {

using Settings::SoftwareUpdater;
using View::isSidebarRow;
using View::listenerToggleTitle;
using View::SidebarTab;
using View::sidebarTabs;
using View::tabShownForSelection;
using View::windowTitleText;

namespace {
constexpr int tabRole = Qt::UserRole;
// Stored in the divider row in place of a tab number, so that code reading the rows can tell it
// from a tab. It must stay outside the values of SidebarTab.
constexpr int dividerTab = -1;
}  // namespace

// The model and the updater are held by reference and must outlive the window. The sidebar, the
// stack and the title label start without a parent; the splitter and the toolbar take them over
// further down.
MainWindow::MainWindow(ShellModel& model, SoftwareUpdater& updater, QWidget* parent)
    : QMainWindow(parent),
      model_(model),
      updater_(updater),
      sidebar_(new QListWidget),
      stack_(new QStackedWidget),
      toolbarTitle_(new QLabel) {
    setObjectName(QStringLiteral("MainWindow"));
    setWindowIcon(appIcon());
    setMinimumSize(minimumWidth, minimumHeight);
    resize(960, 640);

    buildSidebar();
    TabPageContext context{model_, [this](int tab) { setSelectedTab(tab); }, model_.hostController(), &updater_};
    // Pages enter the stack in the order of sidebarTabs(), while setSelectedTab() and page() use a
    // tab's number as its stack index. That list must therefore run in number order from 0 without
    // gaps, or a tab would show another tab's page.
    for (const auto& info : sidebarTabs()) {
        QWidget* page = buildTabPage(info.tab, context, stack_);
        page->setObjectName(QStringLiteral("tabPage%1").arg(static_cast<int>(info.tab)));
        stack_->addWidget(page);
    }

    auto* splitter = new QSplitter(Qt::Horizontal);
    splitter->setChildrenCollapsible(false);
    splitter->addWidget(sidebar_);
    splitter->addWidget(stack_);
    // Stretch 0 keeps the sidebar's width when the window grows, so the page takes the extra
    // space. The starting sizes, 200 and 760, add up to the 960 passed to resize().
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({200, 760});
    setCentralWidget(splitter);

    // The title again, centred above the content (plain text, one line).
    auto* toolbar = new QToolBar(this);
    toolbar->setObjectName(QStringLiteral("titleBar"));
    toolbar->setMovable(false);
    toolbar->setFloatable(false);
    // Removes the toolbar's entry from the window's context menu, where the user could otherwise
    // hide the title.
    toolbar->toggleViewAction()->setVisible(false);
    QFont titleFont = toolbarTitle_->font();
    titleFont.setBold(true);
    toolbarTitle_->setFont(titleFont);
    toolbarTitle_->setTextFormat(Qt::PlainText);
    toolbarTitle_->setContentsMargins(10, 4, 10, 4);
    // Two equally expanding spacers share the free width, which holds the label in the middle.
    auto* leading = new QWidget;
    leading->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* trailing = new QWidget;
    trailing->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar->addWidget(leading);
    toolbar->addWidget(toolbarTitle_);
    toolbar->addWidget(trailing);
    addToolBar(Qt::TopToolBarArea, toolbar);

    buildMenus();

    errorAlert_ = new ErrorAlert(model_, this);
    pairingAlerts_ = new PairingAlertPresenter(model_, this);

    connect(&model_, &ShellModel::isListeningChanged, this, &MainWindow::refreshTitle);
    connect(&model_, &ShellModel::portChanged, this, &MainWindow::refreshTitle);
    connect(&updater_, &SoftwareUpdater::canCheckForUpdatesChanged, this, &MainWindow::refreshUpdater);
    // The item is null when the current row is cleared. A tab that is already selected is skipped,
    // so setSelectedTab() runs only for a real change.
    connect(sidebar_, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
        if (item) {
            const int tab = item->data(tabRole).toInt();
            if (tab != dividerTab && tab != selectedTab_) {
                setSelectedTab(tab);
            }
        }
    });

    // Writes to the actions and the sidebar rows, so buildMenus() and buildSidebar() must have run
    // before it.
    retranslate();
    setSelectedTab(0);
}

MainWindow::~MainWindow() = default;

PairingAlert* MainWindow::pairingAlert() const { return pairingAlerts_->currentAlert(); }

void MainWindow::buildSidebar() {
    sidebar_->setObjectName(QStringLiteral("sidebar"));
    sidebar_->setMinimumWidth(180);
    sidebar_->setIconSize(QSize(16, 16));
    sidebar_->setSelectionMode(QAbstractItemView::SingleSelection);
    sidebar_->setFrameShape(QFrame::NoFrame);
    sidebar_->setStyleSheet(QStringLiteral("QListWidget#sidebar { padding-top: 8px; }"));
    sidebar_->setSpacing(1);
    for (const auto& info : sidebarTabs()) {
        if (info.tab == SidebarTab::settings) {
            auto* divider = new QListWidgetItem(sidebar_);
            // Without flags the divider can be neither selected nor reached as a tab.
            divider->setFlags(Qt::NoItemFlags);
            divider->setData(tabRole, dividerTab);
            divider->setSizeHint(QSize(0, 9));
            auto* line = new QFrame;
            line->setFrameShape(QFrame::HLine);
            line->setFrameShadow(QFrame::Sunken);
            sidebar_->setItemWidget(divider, line);
        }
        // Rows start without text; retranslate() finds each one's label through the tab number
        // stored here.
        auto* item = new QListWidgetItem(bundledIcon(info.iconBaseName), QString(), sidebar_);
        item->setData(tabRole, static_cast<int>(info.tab));
        item->setSizeHint(QSize(0, 28));
    }
}

void MainWindow::buildMenus() {
    appMenu_ = menuBar()->addMenu(QString());
    checkForUpdatesAction_ = appMenu_->addAction(QString());
    connect(checkForUpdatesAction_, &QAction::triggered, &updater_, &SoftwareUpdater::checkForUpdates);
    appMenu_->addSeparator();
    quitAction_ = appMenu_->addAction(QString());
    quitAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(quitAction_, &QAction::triggered, this, &MainWindow::quitRequested);

    hostMenu_ = menuBar()->addMenu(QString());
    toggleListenerAction_ = hostMenu_->addAction(QString());
    toggleListenerAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    connect(toggleListenerAction_, &QAction::triggered, this, &MainWindow::toggleListener);
    hostMenu_->addSeparator();
    settingsAction_ = hostMenu_->addAction(QString());
    settingsAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    connect(settingsAction_, &QAction::triggered, this, &MainWindow::showSettings);

    viewMenu_ = menuBar()->addMenu(QString());
    clearLogAction_ = viewMenu_->addAction(QString());
    clearLogAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_K));
    connect(clearLogAction_, &QAction::triggered, this, [this] { model_.clearLog(); });
    exportDiagnosticsAction_ = viewMenu_->addAction(QString());
    exportDiagnosticsAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E));
    connect(exportDiagnosticsAction_, &QAction::triggered, this, &MainWindow::exportDiagnosticsRequested);
}

void MainWindow::retranslate() {
    appMenu_->setTitle(tr("&Didadivu"));
    checkForUpdatesAction_->setText(tr("Check for Updates…"));
    quitAction_->setText(tr("Quit Didadivu"));
    hostMenu_->setTitle(tr("&Host"));
    settingsAction_->setText(tr("Settings…"));
    viewMenu_->setTitle(tr("&View"));
    clearLogAction_->setText(tr("Clear Log"));
    exportDiagnosticsAction_->setText(tr("Export Diagnostics…"));
    for (int row = 0; row < sidebar_->count(); ++row) {
        QListWidgetItem* item = sidebar_->item(row);
        const int tab = item->data(tabRole).toInt();
        if (tab != dividerTab) {
            item->setText(sidebarLabel(static_cast<SidebarTab>(tab)));
        }
    }
    refreshTitle();
    refreshUpdater();
}

QString MainWindow::titleText() const { return windowTitleText(model_.isListening(), model_.port()); }

void MainWindow::refreshTitle() {
    const QString title = titleText();
    setWindowTitle(title);
    toolbarTitle_->setText(title);
    // This text depends on the listening state as well as the language, so it is set here and not
    // in retranslate(), which reaches it through this method.
    toggleListenerAction_->setText(listenerToggleTitle(model_.isListening()));
}

void MainWindow::refreshUpdater() { checkForUpdatesAction_->setEnabled(updater_.canCheckForUpdates()); }

// Only asks the model for the change; the title and the menu text follow when isListeningChanged
// arrives.
void MainWindow::toggleListener() {
    if (model_.isListening()) {
        model_.stopListening();
    } else {
        model_.startListening();
    }
}

// Keeps the number as given, even when it has no sidebar row. With 7, selectedTab() returns 7, the
// stack shows the overview and no row is highlighted.
void MainWindow::setSelectedTab(int tab) {
    selectedTab_ = tab;
    stack_->setCurrentIndex(static_cast<int>(tabShownForSelection(tab)));
    // Keeps the changes below from being reported as if the user had picked a row.
    const QSignalBlocker blocker(sidebar_);
    sidebar_->clearSelection();
    // Clearing the selection alone would leave the old row current, and a click on it would then
    // emit no currentItemChanged. After a number such as 7, that would make the old tab's row
    // unresponsive.
    sidebar_->setCurrentItem(nullptr);
    if (isSidebarRow(tab)) {
        for (int row = 0; row < sidebar_->count(); ++row) {
            if (sidebar_->item(row)->data(tabRole).toInt() == tab) {
                sidebar_->setCurrentRow(row);
                break;
            }
        }
    }
}

// Reads the sidebar's selection and not selectedTab_, so the two can differ when the selected
// number has no row.
int MainWindow::highlightedTab() const {
    const auto selected = sidebar_->selectedItems();
    return selected.isEmpty() ? -1 : selected.first()->data(tabRole).toInt();
}

QWidget* MainWindow::currentPage() const { return stack_->currentWidget(); }

// Takes the number directly as a stack index, without the mapping to the overview that
// setSelectedTab() applies; a number out of range gives null.
QWidget* MainWindow::page(int tab) const { return stack_->widget(tab); }

// A factory set after the sheet was built does not replace that sheet, but an empty one sends
// showSettings() back to the Settings tab.
void MainWindow::setSettingsSheetFactory(std::function<QDialog*(QWidget*)> factory) {
    settingsSheetFactory_ = std::move(factory);
}

void MainWindow::showSettings() {
    if (!settingsSheetFactory_) {
        setSelectedTab(static_cast<int>(SidebarTab::settings));
        return;
    }
    // The pointer is kept for later calls, so the factory must return a dialog that is not deleted
    // on closing. If it returns null, nothing opens and the next call tries again.
    if (!settingsSheet_) {
        settingsSheet_ = settingsSheetFactory_(this);
    }
    if (settingsSheet_ && !settingsSheet_->isVisible()) {
        settingsSheet_->open();
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Closing hides the window; what happens next is the application's call.
    event->accept();
    // Emitted while the close event is still being handled, before Qt hides the window, so a slot
    // called directly can still find it visible.
    emit closed();
}

void MainWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    }
    QMainWindow::changeEvent(event);
}

}  // namespace DidadivuApp
