#pragma once

#include <QList>

#include "DidadivuApp/ui/TabWidgetSupport.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QPushButton;
class QVBoxLayout;

namespace DidadivuApp {

class HostController;
class MaxLogEntriesField;
class PortSettingsField;

// The settings rows shared by the settings tab and the settings sheet. Every
// control writes its controller setting at once. The sheet groups the
// autostart toggle in its own "Startup" section; the tab puts it last in
// "Network".
class SettingsSections : public RefreshingWidget {
    Q_OBJECT

public:
    enum class Arrangement { sheet, tab };

    SettingsSections(HostController* controller, Arrangement arrangement, QWidget* parent = nullptr);
    void refresh() override;

    // Inserts a section at the top (the tab's "App" section).
    void insertSection(QGroupBox* section);

    QComboBox* languagePicker() const { return language_; }
    PortSettingsField* portField() const { return port_; }
    QLabel* currentPortValue() const { return currentPortValue_; }
    QCheckBox* autostartToggle() const { return autostart_; }
    QComboBox* qualityPicker() const { return quality_; }
    QComboBox* codecPicker() const { return codec_; }
    QCheckBox* moveWindowsToggle() const { return moveWindows_; }
    QCheckBox* debugLoggingToggle() const { return debugLogging_; }
    MaxLogEntriesField* logSizeField() const { return logSize_; }
    QPushButton* rotateButton() const { return rotate_; }
    QList<QGroupBox*> sections() const { return sections_; }

private:
    void syncValues();

    HostController* controller_;
    Arrangement arrangement_;
    QVBoxLayout* layout_;
    QList<QGroupBox*> sections_;
    QGroupBox* languageSection_;
    QGroupBox* networkSection_;
    QGroupBox* videoSection_;
    QGroupBox* startupSection_ = nullptr;
    QGroupBox* screensSection_;
    QGroupBox* debugSection_;
    QGroupBox* certificateSection_;
    QLabel* languageLabel_;
    QComboBox* language_;
    PortSettingsField* port_;
    QLabel* currentPortLabel_;
    QLabel* currentPortValue_;
    QCheckBox* autostart_;
    QLabel* qualityLabel_;
    QComboBox* quality_;
    QLabel* codecLabel_;
    QComboBox* codec_;
    QLabel* codecNote_;
    QCheckBox* moveWindows_;
    QLabel* moveWindowsNote_;
    QCheckBox* debugLogging_;
    MaxLogEntriesField* logSize_;
    QLabel* fingerprintLabel_;
    WrappingTextView* fingerprint_;
    QPushButton* rotate_;
};

}  // namespace DidadivuApp
