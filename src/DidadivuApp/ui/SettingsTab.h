#pragma once

#include <QScrollArea>

#include "DidadivuApp/ui/TabWidgetSupport.h"

class QGroupBox;
class QPushButton;

namespace DidadivuApp {

class HostController;
class SettingsSections;
namespace Settings {
class SoftwareUpdater;
}

// The application's version and "Check for Updates…". While the updater
// cannot check, the button is disabled and the automatic-delivery note hidden.
class AppVersionCard : public RefreshingWidget {
    Q_OBJECT

public:
    explicit AppVersionCard(Settings::SoftwareUpdater* updater, QWidget* parent = nullptr);
    void refresh() override;
    // The application's version, "dev" when it has none.
    static QString currentVersion();
    QPushButton* checkButton() const { return check_; }
    QLabel* note() const { return note_; }

private:
    Settings::SoftwareUpdater* updater_;
    QLabel* heading_;
    QPushButton* check_;
    QLabel* versionLabel_;
    QLabel* version_;
    QLabel* note_;
};

// The settings tab: the "App" section with the version card, then the
// settings sections (autostart in "Network").
class SettingsTab : public QScrollArea {
    Q_OBJECT

public:
    SettingsTab(HostController* controller, Settings::SoftwareUpdater* updater, QWidget* parent = nullptr);
    SettingsSections* sections() const { return sections_; }
    AppVersionCard* versionCard() const { return version_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void retranslate();

    SettingsSections* sections_;
    QGroupBox* appSection_;
    QLabel* heading_;
    AppVersionCard* version_;
};

}  // namespace DidadivuApp
