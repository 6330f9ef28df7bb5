/*
 * Shows the model's listening state as a coloured button and turns clicks into start or stop
 * calls. A click does not touch the button's look: that changes in refresh, when the model reports
 * isListeningChanged. Language changes go through refresh too, so text, icon and colours are set
 * in a single place.
 */
#include "DidadivuApp/ui/ListenerButton.h"

#include <QEvent>

#include "DidadivuApp/control/ShellModel.h"
#include "DidadivuApp/ui/AppIcons.h"

namespace DidadivuApp {

ListenerButton::ListenerButton(ShellModel& model, ButtonSize size, QWidget* parent)
    : QPushButton(parent), model_(model), size_(size) {
    setMinimumSize(minimumSizeFor(size));
    // Keeps its own size: grows with a longer label, never stretches.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setIconSize(QSize(14, 14));
    // Inside a dialog a push button is auto-default and could be set off by Enter; starting or
    // stopping needs a deliberate press.
    setAutoDefault(false);
    QFont labelFont = font();
    labelFont.setWeight(QFont::DemiBold);
    // The large size scales the inherited font, so a 10 point font becomes 11.5 points.
    if (size == ButtonSize::large) {
        labelFont.setPointSizeF(labelFont.pointSizeF() * 1.15);
    }
    setFont(labelFont);
    connect(this, &QPushButton::clicked, this, &ListenerButton::onClicked);
    connect(&model_, &ShellModel::isListeningChanged, this, &ListenerButton::refresh);
    refresh();
}

QSize ListenerButton::minimumSizeFor(ButtonSize size) {
    return size == ButtonSize::large ? QSize(96, 34) : QSize(78, 28);
}

QColor ListenerButton::startColour() { return QColor(0x28, 0xA7, 0x45); }

QColor ListenerButton::stopColour() { return QColor(0xE5, 0x39, 0x35); }

void ListenerButton::refresh() {
    const bool listening = model_.isListening();
    setText(listening ? tr("Stop") : tr("Start"));
    setIcon(bundledIcon(listening ? QStringLiteral(":/icons/stop") : QStringLiteral(":/icons/play")));
    const QColor tint = listening ? stopColour() : startColour();
    // The hover and pressed shades are derived from the tint, so a new base colour needs no
    // further changes. The sheet is set again on each refresh because the tint depends on the
    // state.
    setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: white; border: none;"
                                 " border-radius: 6px; padding: 2px 12px; }"
                                 "QPushButton:hover { background-color: %2; }"
                                 "QPushButton:pressed { background-color: %3; }"
                                 "QPushButton:focus { outline: none; border: 2px solid palette(highlight); }")
                      .arg(tint.name(), tint.lighter(110).name(), tint.darker(115).name()));
}

void ListenerButton::onClicked() {
    if (model_.isListening()) {
        model_.stopListening();
    } else {
        model_.startListening();
    }
}

void ListenerButton::changeEvent(QEvent* event) {
    // The style sheet set by refresh causes a StyleChange event, which comes through here as well;
    // testing for LanguageChange alone keeps that from looping.
    if (event->type() == QEvent::LanguageChange) {
        refresh();
    }
    QPushButton::changeEvent(event);
}

}  // namespace DidadivuApp
