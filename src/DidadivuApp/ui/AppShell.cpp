#include "DidadivuApp/ui/AppShell.h"

#include <QGuiApplication>
#include <QSystemTrayIcon>

#include "DidadivuApp/control/ShellModel.h"
#include "DidadivuApp/control/trust/DeviceDisplayName.h"
#include "DidadivuApp/ui/DiagnosticsExportDialog.h"
#include "DidadivuApp/ui/MainWindow.h"
#include "DidadivuApp/ui/MenuBarController.h"

namespace DidadivuApp {

using Settings::SoftwareUpdater;
using Trust::displaySafeDeviceName;

AppShell::AppShell(ShellModel& model, SoftwareUpdater& updater, Options options, QObject* parent)
    : QObject(parent),
      model_(model),
      options_(std::move(options)),
      window_(std::make_unique<MainWindow>(model, updater)) {
    // Closing the last window is handled here, by the tray state.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    connect(window_.get(), &MainWindow::closed, this, &AppShell::handleWindowClosed);
    connect(window_.get(), &MainWindow::quitRequested, this, [this] {
        if (options_.quit) {
            options_.quit();
        }
    });
    connect(window_.get(), &MainWindow::exportDiagnosticsRequested, this, &AppShell::exportDiagnostics);
    connect(&model_, &ShellModel::pendingPairingRequestChanged, this, &AppShell::drawAttentionToPairingRequest);
}

AppShell::~AppShell() = default;

void AppShell::start() {
    if (options_.trayAvailable) {
        installMenuBarControllerIfNeeded();
    }
    startListenerIfAutostartEnabled();
    if (!didHandleLaunch_) {
        didHandleLaunch_ = true;
        if (options_.trayAvailable) {
            window_->hide();
        } else {
            showMainWindow();
        }
    }
}

void AppShell::installMenuBarControllerIfNeeded() {
    if (menuBarController_) {
        return;
    }
    MenuBarController::Actions actions;
    actions.showWindow = [this] { showMainWindow(); };
    actions.openSettings = [this] { openSettings(); };
    actions.exportDiagnostics = [this] { exportDiagnostics(); };
    actions.quit = [this] {
        if (options_.quit) {
            options_.quit();
        }
    };
    menuBarController_ = std::make_unique<MenuBarController>(model_, std::move(actions));
}

void AppShell::startListenerIfAutostartEnabled() {
    if (didRunAutostart_) {
        return;
    }
    didRunAutostart_ = true;
    if (model_.autostart() && !model_.isListening()) {
        model_.startListening();
    }
}

void AppShell::showMainWindow() {
    if (window_->isMinimized()) {
        window_->showNormal();
    }
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void AppShell::openSettings() {
    showMainWindow();
    window_->showSettings();
}

void AppShell::exportDiagnostics() {
    DidadivuApp::exportDiagnostics(window_->isVisible() ? window_.get() : nullptr, model_);
}

void AppShell::drawAttentionToPairingRequest() {
    const auto request = model_.pendingPairingRequest();
    if (!request) {
        lastPairingRequestId_.clear();
        return;
    }
    if (request->id == lastPairingRequestId_) {
        return;
    }
    lastPairingRequestId_ = request->id;
    // The main window is left as it is: a request is not the user's doing,
    // and a window brought forward (de-iconified, raised) is one the window
    // manager may hand the keyboard, where the user's next keys would act on
    // the listener's controls. The alert shows itself without taking the
    // keyboard; the tray says a device is asking when the window is not the
    // one in use.
    if (!window_->isActiveWindow() && menuBarController_) {
        menuBarController_->trayIcon()->showMessage(
            tr("Pairing Request"), tr("%1 is requesting to connect.").arg(displaySafeDeviceName(request->deviceName)),
            QSystemTrayIcon::Information);
    }
}

void AppShell::handleWindowClosed() {
    if (options_.trayAvailable) {
        return;  // hidden; the tray item brings it back
    }
    if (options_.quit) {
        options_.quit();
    }
}

}  // namespace DidadivuApp
