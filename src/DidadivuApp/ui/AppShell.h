#pragma once

#include <QObject>
#include <functional>
#include <memory>

namespace DidadivuApp {

class MainWindow;
class MenuBarController;
class ShellModel;
namespace Settings {
class SoftwareUpdater;
}

// The application's start-up chain and window life: it owns the one main
// window and, where the desktop has a system tray, the tray item.
//
// With a tray the window stays hidden at launch (the tray item is the app's
// presence) and closing it keeps the application and the host running. Without
// a tray the window is shown at launch and closing it quits, since the app
// would otherwise have no visible interface left.
//
// A new pairing request never shows, raises or activates the window: its alert
// appears on its own without taking the keyboard, and a tray message says a
// device is asking when the window is not the one in use.
class AppShell : public QObject {
    Q_OBJECT

public:
    struct Options {
        // Whether the desktop has a system tray (QSystemTrayIcon's answer).
        bool trayAvailable = false;
        // Ends the application (QCoreApplication::quit in the program).
        std::function<void()> quit;
    };

    AppShell(ShellModel& model, Settings::SoftwareUpdater& updater, Options options, QObject* parent = nullptr);
    ~AppShell() override;

    // Runs the start-up chain once: the tray item, autostart, then the window
    // hidden (tray) or shown (no tray). Calling it again changes nothing.
    void start();

    MainWindow& mainWindow() const { return *window_; }
    // Null without a tray.
    MenuBarController* menuBarController() const { return menuBarController_.get(); }

    // Brings the window forward (tray "Show Didadivu").
    void showMainWindow();
    // Shows the window, then the settings.
    void openSettings();
    void exportDiagnostics();

private:
    void installMenuBarControllerIfNeeded();
    void startListenerIfAutostartEnabled();
    void handleWindowClosed();
    void drawAttentionToPairingRequest();

    ShellModel& model_;
    Options options_;
    std::unique_ptr<MainWindow> window_;
    std::unique_ptr<MenuBarController> menuBarController_;
    bool didRunAutostart_ = false;
    bool didHandleLaunch_ = false;
    QString lastPairingRequestId_;
};

}  // namespace DidadivuApp
