#pragma once

#include <QMainWindow>
#include <functional>

class QAction;
class QDialog;
class QLabel;
class QListWidget;
class QMenu;
class QStackedWidget;

namespace DidadivuApp {

class ErrorAlert;
class PairingAlert;
class PairingAlertPresenter;
class ShellModel;
namespace Settings {
class SoftwareUpdater;
}

// The application's one window: the sidebar with the five tabs beside the
// selected tab's page, the title from the listening state, the menus with
// their shortcuts, the error alert and the pairing alert. It is hidden and
// shown, never deleted while the application runs.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    static constexpr int minimumWidth = 720;
    static constexpr int minimumHeight = 480;

    MainWindow(ShellModel& model, Settings::SoftwareUpdater& updater, QWidget* parent = nullptr);
    ~MainWindow() override;

    // The selected tab's number; any number other than 0 to 4 shows the
    // overview and highlights no sidebar row.
    int selectedTab() const { return selectedTab_; }
    void setSelectedTab(int tab);
    // The page shown now, and the page of a tab (0 to 4).
    QWidget* currentPage() const;
    QWidget* page(int tab) const;
    QListWidget* sidebar() const { return sidebar_; }
    // Number of the highlighted sidebar row's tab, -1 for none.
    int highlightedTab() const;

    QString titleText() const;

    QAction* checkForUpdatesAction() const { return checkForUpdatesAction_; }
    QAction* toggleListenerAction() const { return toggleListenerAction_; }
    QAction* settingsAction() const { return settingsAction_; }
    QAction* clearLogAction() const { return clearLogAction_; }
    QAction* exportDiagnosticsAction() const { return exportDiagnosticsAction_; }
    QAction* quitAction() const { return quitAction_; }
    // The alert of the pending pairing request (the last one after it closed;
    // null before the first request).
    PairingAlert* pairingAlert() const;
    PairingAlertPresenter& pairingAlerts() const { return *pairingAlerts_; }
    ErrorAlert* errorAlert() const { return errorAlert_; }

    // The settings sheet: built on first use by `factory` and opened over the
    // window. Without a factory "Settings…" selects the Settings tab.
    void setSettingsSheetFactory(std::function<QDialog*(QWidget* parent)> factory);
    void showSettings();

signals:
    // The user closed the window (the window is hidden, not deleted).
    void closed();
    void quitRequested();
    void exportDiagnosticsRequested();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void buildSidebar();
    void buildMenus();
    void retranslate();
    void refreshTitle();
    void refreshUpdater();
    void toggleListener();

    ShellModel& model_;
    Settings::SoftwareUpdater& updater_;
    int selectedTab_ = 0;
    QListWidget* sidebar_;
    QStackedWidget* stack_;
    QLabel* toolbarTitle_;
    QMenu* appMenu_ = nullptr;
    QMenu* hostMenu_ = nullptr;
    QMenu* viewMenu_ = nullptr;
    QAction* checkForUpdatesAction_ = nullptr;
    QAction* quitAction_ = nullptr;
    QAction* toggleListenerAction_ = nullptr;
    QAction* settingsAction_ = nullptr;
    QAction* clearLogAction_ = nullptr;
    QAction* exportDiagnosticsAction_ = nullptr;
    ErrorAlert* errorAlert_;
    PairingAlertPresenter* pairingAlerts_;
    std::function<QDialog*(QWidget*)> settingsSheetFactory_;
    QDialog* settingsSheet_ = nullptr;
};

}  // namespace DidadivuApp
