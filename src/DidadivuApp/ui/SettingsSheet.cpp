/*
 * Builds a fixed-size modal dialog: a heading and the default button on top, a scrolling settings
 * page below. The constructor creates the label and button empty and leaves their texts to
 * retranslate(), which runs once at the end of construction and again on a language change.
 */
#include "DidadivuApp/ui/SettingsSheet.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "DidadivuApp/ui/SettingsSections.h"
#include "DidadivuApp/ui/TabWidgetSupport.h"

namespace DidadivuApp {

SettingsSheet::SettingsSheet(HostController* controller, QWidget* parent) : QDialog(parent) {
    setModal(true);
    setFixedSize(460, 480);
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    heading_ = TabStyle::plainLabel();
    heading_->setFont(TabStyle::headline(this));
    done_ = new QPushButton;
    done_->setDefault(true);
    top->addWidget(heading_);
    top->addStretch(1);
    top->addWidget(done_);
    layout->addLayout(top);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    sections_ = new SettingsSections(controller, SettingsSections::Arrangement::sheet);
    // setWidget() makes the scroll area the owner of sections_, so the dialog's child tree deletes
    // it and the member is just a borrowed pointer.
    scroll->setWidget(sections_);
    layout->addWidget(scroll, 1);
    connect(done_, &QPushButton::clicked, this, &QDialog::accept);
    // Must stay after the widgets are created, since it writes through heading_ and done_.
    retranslate();
}

void SettingsSheet::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) retranslate();
    QDialog::changeEvent(event);
}

void SettingsSheet::retranslate() {
    setWindowTitle(tr("Settings"));
    heading_->setText(tr("Settings"));
    done_->setText(tr("Done"));
}

}  // namespace DidadivuApp
