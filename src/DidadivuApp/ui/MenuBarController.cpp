/*
 * Runs the tray icon and its menu, both of which show one state computed from the model. Menu
 * entries either call the model or run a callback handed in as Actions. A listening change takes a
 * round trip: toggleListener() asks the model, the model's signal calls updateStatus(), and that
 * redraws the icon, tooltip and texts. A language change reaches retranslate() through an event
 * filter on the menu.
 */
#include "DidadivuApp/ui/MenuBarController.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QMenu>
#include <QSystemTrayIcon>

#include "DidadivuApp/control/ShellModel.h"
#include "DidadivuApp/ui/AppIcons.h"

namespace DidadivuApp {

using View::HostStatus;
using View::menuBarState;

namespace {

QColor connectedGreen() { return QColor(0x34, 0xC7, 0x59); }

}  // namespace

MenuBarController::MenuBarController(ShellModel& model, Actions actions, QObject* parent)
    : QObject(parent),
      model_(model),
      actions_(std::move(actions)),
      menu_(new QMenu),
      trayIcon_(new QSystemTrayIcon(this)) {
    configureMenu();
    trayIcon_->setContextMenu(menu_);
    // A click on the item opens its menu, as a right click does.
    connect(trayIcon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Trigger is the plain click; the right click is already served by the context menu set
        // above.
        if (reason == QSystemTrayIcon::Trigger) {
            menu_->popup(QCursor::pos());
        }
    });
    connect(&model_, &ShellModel::isListeningChanged, this, &MenuBarController::updateStatus);
    connect(&model_, &ShellModel::portChanged, this, &MenuBarController::updateStatus);
    connect(&model_, &ShellModel::currentConnectionActiveChanged, this, &MenuBarController::updateStatus);
    // The menu, a top-level widget, is told of a language change.
    menu_->installEventFilter(this);
    // Fills in the icon and texts before show(), so the tray item never appears blank. It needs
    // the actions made by configureMenu().
    retranslate();
    trayIcon_->show();
}

// The menu has no parent, as a QMenu accepts only a widget, and setContextMenu() does not take
// ownership, so it is deleted by hand.
MenuBarController::~MenuBarController() { delete menu_; }

void MenuBarController::configureMenu() {
    statusItem_ = menu_->addAction(QString());
    // Disabled because this entry only displays the status line and has nothing to trigger.
    statusItem_->setEnabled(false);
    menu_->addSeparator();
    showItem_ = menu_->addAction(QString());
    connect(showItem_, &QAction::triggered, this, [this] {
        // Calling an empty std::function throws, so a callback left out of Actions makes its entry
        // do nothing.
        if (actions_.showWindow) {
            actions_.showWindow();
        }
    });
    toggleItem_ = menu_->addAction(QString());
    connect(toggleItem_, &QAction::triggered, this, &MenuBarController::toggleListener);
    settingsItem_ = menu_->addAction(QString());
    settingsItem_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    connect(settingsItem_, &QAction::triggered, this, [this] {
        if (actions_.openSettings) {
            actions_.openSettings();
        }
    });
    exportItem_ = menu_->addAction(QString());
    connect(exportItem_, &QAction::triggered, this, [this] {
        if (actions_.exportDiagnostics) {
            actions_.exportDiagnostics();
        }
    });
    menu_->addSeparator();
    quitItem_ = menu_->addAction(QString());
    quitItem_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(quitItem_, &QAction::triggered, this, [this] {
        if (actions_.quit) {
            actions_.quit();
        }
    });
}

void MenuBarController::retranslate() {
    showItem_->setText(tr("Show Didadivu"));
    settingsItem_->setText(tr("Settings…"));
    exportItem_->setText(tr("Export Diagnostics…"));
    quitItem_->setText(tr("Quit Didadivu"));
    updateStatus();
}

void MenuBarController::updateStatus() {
    // Takes all three values afresh on each call, so it does not matter which signal came first or
    // whether several arrive for one change.
    state_ = menuBarState(model_.isListening(), model_.port(), model_.currentConnectionActive());
    QIcon icon = bundledIcon(state_.iconBaseName);
    // Only the connected state is tinted; the others keep the bundled icon's own colours.
    if (state_.status == HostStatus::connected) {
        icon = tintedIcon(icon, connectedGreen());
    }
    trayIcon_->setIcon(icon);
    trayIcon_->setToolTip(state_.statusItemText);
    statusItem_->setText(state_.statusItemText);
    toggleItem_->setText(state_.toggleTitle);
    menu_->setAccessibleName(state_.accessibleDescription);
}

void MenuBarController::toggleListener() {
    if (model_.isListening()) {
        model_.stopListening();
    } else {
        model_.startListening();
    }
}

bool MenuBarController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == menu_ && event->type() == QEvent::LanguageChange) {
        retranslate();
    }
    // The base class returns false, so the menu still receives the event after the texts have been
    // renewed.
    return QObject::eventFilter(watched, event);
}

}  // namespace DidadivuApp
