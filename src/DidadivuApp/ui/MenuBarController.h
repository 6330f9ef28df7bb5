#pragma once

#include <QObject>
#include <functional>

#include "DidadivuApp/control/view/MenuBarStatus.h"

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace DidadivuApp {

class ShellModel;

// The tray item: an icon and tooltip for the host state (idle, listening on a
// port, client connected) and a menu to show the window, start or stop
// listening, open the settings, export diagnostics and quit. It follows the
// model's isListening, port and currentConnectionActive.
class MenuBarController : public QObject {
    Q_OBJECT

public:
    struct Actions {
        std::function<void()> showWindow;
        std::function<void()> openSettings;
        std::function<void()> exportDiagnostics;
        std::function<void()> quit;
    };

    MenuBarController(ShellModel& model, Actions actions, QObject* parent = nullptr);
    ~MenuBarController() override;

    const View::MenuBarState& state() const { return state_; }
    QSystemTrayIcon* trayIcon() const { return trayIcon_; }
    QMenu* menu() const { return menu_; }
    QAction* statusItem() const { return statusItem_; }
    QAction* toggleItem() const { return toggleItem_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void configureMenu();
    void updateStatus();
    void retranslate();
    void toggleListener();

    ShellModel& model_;
    Actions actions_;
    QMenu* menu_;
    QSystemTrayIcon* trayIcon_;
    QAction* statusItem_ = nullptr;
    QAction* showItem_ = nullptr;
    QAction* toggleItem_ = nullptr;
    QAction* settingsItem_ = nullptr;
    QAction* exportItem_ = nullptr;
    QAction* quitItem_ = nullptr;
    View::MenuBarState state_;
};

}  // namespace DidadivuApp
