#pragma once

#include "DidadivuApp/ui/TabWidgetSupport.h"

class QLineEdit;

namespace DidadivuApp {

class HostController;

// A number field of the settings: label and field on one row, a red error
// line below. The text is checked at every keystroke and stored when editing
// finishes, so any valid value can be typed digit by digit. Each time the row
// comes on screen it is filled from the stored setting and that value is
// stored again.
class NumberSettingsField : public RefreshingWidget {
    Q_OBJECT

public:
    QLineEdit* field() const { return field_; }
    bool showsError() const;
    // Fills the field from the stored setting (what coming on screen does).
    void fill();

protected:
    NumberSettingsField(HostController* controller, int fieldWidth, QWidget* parent);
    void showEvent(QShowEvent* event) override;

    // Whether the text is acceptable while typing.
    virtual bool accepts(const QString& text) const = 0;
    // Stores the text when editing finishes.
    virtual void store(const QString& text) = 0;
    virtual std::int64_t storedValue() const = 0;

    void check(const QString& text);
    void commit();

    HostController* controller_;
    QLabel* label_;
    QLineEdit* field_;
    QLabel* error_;
};

// The default port: a port of 1024 to 65535.
class PortSettingsField : public NumberSettingsField {
    Q_OBJECT

public:
    explicit PortSettingsField(HostController* controller, QWidget* parent = nullptr);
    void refresh() override;

protected:
    bool accepts(const QString& text) const override;
    void store(const QString& text) override;
    std::int64_t storedValue() const override;
};

// The log size. A text that is no number shows the error line; a number is
// clamped to 100..10000 when stored (the field then shows the clamped value),
// so a stored value out of range is rewritten to the nearest bound.
class MaxLogEntriesField : public NumberSettingsField {
    Q_OBJECT

public:
    explicit MaxLogEntriesField(HostController* controller, QWidget* parent = nullptr);
    void refresh() override;

protected:
    bool accepts(const QString& text) const override;
    void store(const QString& text) override;
    std::int64_t storedValue() const override;
};

}  // namespace DidadivuApp
