#include "DidadivuApp/ui/SettingsFields.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QShowEvent>
#include <QVBoxLayout>

#include "DidadivuApp/control/HostController.h"
#include "DidadivuApp/control/SettingsNumberRules.h"

namespace DidadivuApp {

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

PortSettingsField::PortSettingsField(HostController* controller, QWidget* parent)
    : RefreshingWidget(parent),
      controller_(controller),
      label_(TabStyle::plainLabel()),
      field_(new QLineEdit),
      error_(TabStyle::plainLabel()) {
    layOut(this, label_, field_, error_, 100);
    connect(field_, &QLineEdit::textChanged, this, &PortSettingsField::check);
    connect(field_, &QLineEdit::editingFinished, this, &PortSettingsField::commit);
    refresh();
}

void PortSettingsField::refresh() {
    label_->setText(tr("Default Port"));
    field_->setPlaceholderText(tr("Port"));
    error_->setText(tr("Enter a port between 1024 and 65535."));
}

bool PortSettingsField::showsError() const { return !error_->isHidden(); }

void PortSettingsField::check(const QString& text) { error_->setHidden(validPort(text).has_value()); }

void PortSettingsField::commit() {
    const auto port = validPort(field_->text());
    check(field_->text());
    if (port) controller_->setDefaultPort(*port);
}

void PortSettingsField::fill() {
    field_->setText(QString::number(controller_->defaultPort()));
    commit();
}

void PortSettingsField::showEvent(QShowEvent* event) {
    RefreshingWidget::showEvent(event);
    if (!event->spontaneous()) fill();
}

MaxLogEntriesField::MaxLogEntriesField(HostController* controller, QWidget* parent)
    : RefreshingWidget(parent),
      controller_(controller),
      label_(TabStyle::plainLabel()),
      field_(new QLineEdit),
      error_(TabStyle::plainLabel()) {
    layOut(this, label_, field_, error_, 120);
    connect(field_, &QLineEdit::textChanged, this, &MaxLogEntriesField::check);
    connect(field_, &QLineEdit::editingFinished, this, &MaxLogEntriesField::commit);
    refresh();
}

void MaxLogEntriesField::refresh() {
    label_->setText(tr("Max Log Entries"));
    field_->setPlaceholderText(tr("Entries"));
    error_->setText(tr("Enter a value between 100 and 10000."));
}

bool MaxLogEntriesField::showsError() const { return !error_->isHidden(); }

void MaxLogEntriesField::check(const QString& text) { error_->setHidden(parseSettingsInteger(text).has_value()); }

void MaxLogEntriesField::commit() {
    const QString text = field_->text();
    const auto number = parseSettingsInteger(text);
    const auto clamped = clampedLogEntries(text);
    check(text);
    if (!clamped) return;
    if (*clamped != *number) field_->setText(QString::number(*clamped));
    controller_->setMaxLogEntries(*clamped);
}

void MaxLogEntriesField::fill() {
    field_->setText(QString::number(controller_->maxLogEntries()));
    commit();
}

void MaxLogEntriesField::showEvent(QShowEvent* event) {
    RefreshingWidget::showEvent(event);
    if (!event->spontaneous()) fill();
}

}  // namespace DidadivuApp
