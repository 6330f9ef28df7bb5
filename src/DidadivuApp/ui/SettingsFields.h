#pragma once

#include "DidadivuApp/ui/TabWidgetSupport.h"

class QLineEdit;

namespace DidadivuApp {

class HostController;

// The default-port field. The text is checked at every keystroke (the error
// line shows while it is no port of 1024 to 65535) and stored when editing
// finishes, so any port can be typed digit by digit. Each time the row comes
// on screen it is filled from the stored setting and that value is stored.
class PortSettingsField : public RefreshingWidget {
    Q_OBJECT

public:
    explicit PortSettingsField(HostController* controller, QWidget* parent = nullptr);
    void refresh() override;
    QLineEdit* field() const { return field_; }
    bool showsError() const;
    // Fills the field from the stored setting (what coming on screen does).
    void fill();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void check(const QString& text);
    void commit();

    HostController* controller_;
    QLabel* label_;
    QLineEdit* field_;
    QLabel* error_;
};

// The log-size field. A text that is no number shows the error line; a number
// is clamped to 100..10000 and stored when editing finishes (the field then
// shows the clamped value). Filled from the setting each time it comes on
// screen; a stored value out of range is rewritten to the nearest bound.
class MaxLogEntriesField : public RefreshingWidget {
    Q_OBJECT

public:
    explicit MaxLogEntriesField(HostController* controller, QWidget* parent = nullptr);
    void refresh() override;
    QLineEdit* field() const { return field_; }
    bool showsError() const;
    void fill();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void check(const QString& text);
    void commit();

    HostController* controller_;
    QLabel* label_;
    QLineEdit* field_;
    QLabel* error_;
};

}  // namespace DidadivuApp
