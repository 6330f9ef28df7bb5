#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

namespace DidadivuApp {

class HostController;
class SettingsSections;

// The modal settings window: the settings sections (with "Startup") and Done.
// Nothing is applied on closing: every control wrote its setting at once.
class SettingsSheet : public QDialog {
    Q_OBJECT

public:
    explicit SettingsSheet(HostController* controller, QWidget* parent = nullptr);
    SettingsSections* sections() const { return sections_; }
    QPushButton* doneButton() const { return done_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void retranslate();

    SettingsSections* sections_;
    QLabel* heading_;
    QPushButton* done_;
};

}  // namespace DidadivuApp
