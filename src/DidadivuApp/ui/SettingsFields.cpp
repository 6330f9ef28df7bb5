/*
 * Turns typed text into controller settings and back. The base class lays out the row and runs the
 * cycle: a change of text only toggles the error line, the end of editing also stores, and coming
 * on screen loads the stored number and stores it again. The two subclasses supply the rule, the
 * setter and the getter.
 */
#include "DidadivuApp/ui/SettingsFields.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QShowEvent>
#include <QVBoxLayout>

#include "DidadivuApp/control/HostController.h"
#include "DidadivuApp/control/settings/SettingsNumberRules.h"

namespace DidadivuApp {

using Settings::clampedLogEntries;
using Settings::parseSettingsInteger;
using Settings::validPort;

namespace {

// Label, flexible space and field on one row; the red error line below.
void layOut(QWidget* owner, QLabel* label, QLineEdit* field, QLabel* error, int fieldWidth) {
    auto* column = new QVBoxLayout(owner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* row = new QHBoxLayout;
    row->addWidget(label);
    row->addStretch(1);
    field->setFixedWidth(fieldWidth);
    field->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(field);
    column->addLayout(row);
    error->setFont(TabStyle::caption(owner));
    TabStyle::setTextColor(error, TabStyle::red());
    error->hide();
    column->addWidget(error);
}

}  // namespace

// Sets no text: once the signals are connected, that would reach the pure virtual accepts() before
// the subclass exists. The field stays empty until the first fill().
NumberSettingsField::NumberSettingsField(HostController* controller, int fieldWidth, QWidget* parent)
    : RefreshingWidget(parent),
      controller_(controller),
      label_(TabStyle::plainLabel()),
      field_(new QLineEdit),
      error_(TabStyle::plainLabel()) {
    layOut(this, label_, field_, error_, fieldWidth);
    connect(field_, &QLineEdit::textChanged, this, &NumberSettingsField::check);
    connect(field_, &QLineEdit::editingFinished, this, &NumberSettingsField::commit);
}

// Asks for the explicit hidden flag, so the answer holds even while the row itself is off screen.
bool NumberSettingsField::showsError() const { return !error_->isHidden(); }

void NumberSettingsField::check(const QString& text) { error_->setHidden(accepts(text)); }

void NumberSettingsField::commit() {
    const QString text = field_->text();
    // fill() may set the text already there, which emits no textChanged, so the check is repeated
    // here.
    check(text);
    store(text);
}

void NumberSettingsField::fill() {
    field_->setText(QString::number(storedValue()));
    commit();
}

void NumberSettingsField::showEvent(QShowEvent* event) {
    RefreshingWidget::showEvent(event);
    // Spontaneous show events come from the window system, as when a minimised window returns;
    // refilling then would overwrite half-typed text.
    if (!event->spontaneous()) fill();
}

PortSettingsField::PortSettingsField(HostController* controller, QWidget* parent)
    : NumberSettingsField(controller, 100, parent) {
    refresh();
}

void PortSettingsField::refresh() {
    label_->setText(tr("Default Port"));
    field_->setPlaceholderText(tr("Port"));
    error_->setText(tr("Enter a port between 1024 and 65535."));
}

bool PortSettingsField::accepts(const QString& text) const { return validPort(text).has_value(); }

void PortSettingsField::store(const QString& text) {
    // With 80 typed, the stored port is untouched and the text stays, error line included, until
    // the next fill().
    if (const auto port = validPort(text)) controller_->setDefaultPort(*port);
}

std::int64_t PortSettingsField::storedValue() const { return controller_->defaultPort(); }

MaxLogEntriesField::MaxLogEntriesField(HostController* controller, QWidget* parent)
    : NumberSettingsField(controller, 120, parent) {
    refresh();
}

void MaxLogEntriesField::refresh() {
    label_->setText(tr("Max Log Entries"));
    field_->setPlaceholderText(tr("Entries"));
    error_->setText(tr("Enter a value between 100 and 10000."));
}

bool MaxLogEntriesField::accepts(const QString& text) const { return parseSettingsInteger(text).has_value(); }

void MaxLogEntriesField::store(const QString& text) {
    const auto clamped = clampedLogEntries(text);
    if (!clamped) return;
    // 50 becomes 100 and the field is rewritten. setText() emits textChanged but not
    // editingFinished, so this re-runs check() without storing twice.
    if (*clamped != *parseSettingsInteger(text)) field_->setText(QString::number(*clamped));
    controller_->setMaxLogEntries(*clamped);
}

std::int64_t MaxLogEntriesField::storedValue() const { return controller_->settings().maxLogEntries(); }

}  // namespace DidadivuApp
