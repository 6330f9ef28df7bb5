#include "DidadivuApp/ui/PairingAlert.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "DidadivuApp/control/ShellModel.h"
#include "DidadivuApp/control/trust/DeviceDisplayName.h"
#include "DidadivuApp/control/trust/PairingTimer.h"
#include "DidadivuApp/ui/AppIcons.h"

namespace DidadivuApp {

using Trust::displaySafeDeviceName;
using Trust::PairingRequest;
using Trust::PairingTimer;
using Trust::QtPairingTimer;

namespace {

// A claimed fingerprint is any text the client chose: shown without line
// breaks or direction changes, and bounded. A real one is 95 characters.
constexpr int fingerprintMaxCharacters = 128;
constexpr int addressMaxCharacters = 64;

}  // namespace

PairingAlert::PairingAlert(ShellModel& model, PairingRequest request, QWidget* parent,
                           std::unique_ptr<PairingTimer> armingTimer, bool followsAnother)
    : QDialog(parent),
      model_(model),
      request_(std::move(request)),
      shownRequest_(request_),
      armingTimer_(armingTimer ? std::move(armingTimer) : std::make_unique<QtPairingTimer>()),
      followsAnother_(followsAnother),
      titleLabel_(new QLabel(this)),
      followUpLabel_(new QLabel(this)),
      messageLabel_(new QLabel(this)),
      approveButton_(new QPushButton(this)),
      rejectButton_(new QPushButton(this)) {
    setObjectName(QStringLiteral("PairingAlert"));
    setWindowIcon(appIcon());
    // Appearing never takes the keyboard from the window the user types in.
    setAttribute(Qt::WA_ShowWithoutActivating);
    QFont titleFont = titleLabel_->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.1);
    titleLabel_->setFont(titleFont);
    titleLabel_->setTextFormat(Qt::PlainText);

    followUpLabel_->setObjectName(QStringLiteral("followUp"));
    followUpLabel_->setTextFormat(Qt::PlainText);
    followUpLabel_->setWordWrap(true);
    QFont followUpFont = followUpLabel_->font();
    followUpFont.setBold(true);
    followUpLabel_->setFont(followUpFont);
    followUpLabel_->setStyleSheet(QStringLiteral("color: #b25000;"));
    followUpLabel_->setVisible(followsAnother_);

    // Device names and fingerprints come from the client: never rich text.
    messageLabel_->setTextFormat(Qt::PlainText);
    messageLabel_->setWordWrap(true);
    messageLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    messageLabel_->setMinimumWidth(360);

    for (QPushButton* button : {approveButton_, rejectButton_}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    approveButton_->setObjectName(QStringLiteral("approve"));
    rejectButton_->setObjectName(QStringLiteral("destructive"));
    rejectButton_->setStyleSheet(QStringLiteral("color: #d70015;"));

    auto* iconLabel = new QLabel(this);
    iconLabel->setPixmap(appIcon().pixmap(48, 48));
    iconLabel->setAlignment(Qt::AlignTop);

    auto* text = new QVBoxLayout;
    text->addWidget(titleLabel_);
    text->addWidget(followUpLabel_);
    text->addWidget(messageLabel_);
    auto* top = new QHBoxLayout;
    top->addWidget(iconLabel);
    top->addLayout(text, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(approveButton_);
    buttons->addWidget(rejectButton_);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addSpacing(8);
    layout->addLayout(buttons);

    // A press anywhere in the armed alert is the user turning to it; until
    // then no key reaches the alert or its buttons.
    installEventFilter(this);
    for (QWidget* child : findChildren<QWidget*>()) {
        child->installEventFilter(this);
    }

    connect(approveButton_, &QPushButton::clicked, this, [this] { decide(true); });
    connect(rejectButton_, &QPushButton::clicked, this, [this] { decide(false); });
    connect(&model_, &ShellModel::pendingPairingRequestChanged, this, &PairingAlert::followPendingRequest);

    setArmed(false);
    retranslate();
}

PairingAlert::~PairingAlert() { armingTimer_->stop(); }

QString PairingAlert::messageFor(const PairingRequest& request) {
    // The name is the client's own text: without line breaks, direction
    // marks or control characters it cannot pose as the fingerprint line.
    // Each value is put in by a single substitution, so a "%1" inside one
    // stays as it is.
    const QString fingerprint =
        displaySafeDeviceName(request.fingerprint, fingerprintMaxCharacters, fingerprintMaxCharacters * 2);
    QString message = tr("%1 is requesting to connect.").arg(displaySafeDeviceName(request.deviceName));
    message += QStringLiteral("\n\n");
    message += request.fingerprintVerified
                   ? tr("Fingerprint: %1").arg(fingerprint)
                   : tr("Fingerprint: %1 (not verified: the device presented no certificate)").arg(fingerprint);
    const QString address = displaySafeDeviceName(request.remoteAddress, addressMaxCharacters, addressMaxCharacters);
    if (!address.isEmpty()) {
        message += QLatin1Char('\n') + tr("Address: %1").arg(address);
    }
    message += QStringLiteral("\n\n");
    message += tr("If you do not decide within 30 seconds, the request will be automatically rejected.");
    return message;
}

QString PairingAlert::messageText() const { return messageLabel_->text(); }

QString PairingAlert::followUpText() const { return followsAnother_ ? followUpLabel_->text() : QString(); }

void PairingAlert::retranslate() {
    setWindowTitle(tr("Pairing Request"));
    titleLabel_->setText(tr("Pairing Request"));
    approveButton_->setText(tr("Approve"));
    rejectButton_->setText(tr("Reject"));
    followUpLabel_->setText(tr("A different connection is now asking."));
    messageLabel_->setText(messageFor(request_));
    // What the user read is no longer what is shown.
    startArming();
}

void PairingAlert::startArming() {
    armingTimer_->stop();
    setArmed(false);
    if (!isVisible()) {
        return;
    }
    QPointer<PairingAlert> self(this);
    armingTimer_->start(armingDelay, [self] {
        if (self && self->isVisible()) {
            self->setArmed(true);
        }
    });
}

void PairingAlert::setArmed(bool armed) {
    const bool changed = armed != armed_;
    armed_ = armed;
    approveButton_->setEnabled(armed);
    refreshApproveFocus();
    if (changed) {
        emit armedChanged(armed);
    }
}

void PairingAlert::userPressed() {
    // A press before arming may be meant for whatever was on screen there a
    // moment ago: it opens nothing.
    if (armed_ && !userFocused_) {
        userFocused_ = true;
        refreshApproveFocus();
    }
}

void PairingAlert::refreshApproveFocus() {
    // Out of the keyboard's reach (Tab, Space) until the user turned to the
    // alert and it is armed; a click works once it is armed.
    approveButton_->setFocusPolicy(armed_ && userFocused_ ? Qt::StrongFocus : Qt::NoFocus);
    if (approveButton_->focusPolicy() == Qt::NoFocus && approveButton_->hasFocus()) {
        rejectButton_->setFocus(Qt::OtherFocusReason);
    }
}

void PairingAlert::followPendingRequest(const std::optional<PairingRequest>& request) {
    if (request && request->id == request_.id) {
        return;
    }
    shownRequest_.reset();
    closeQuietly();
}

void PairingAlert::decide(bool approve) {
    if (approve && !armed_) {
        return;
    }
    const auto pending = model_.pendingPairingRequest();
    // The decision is for the request on screen, and only while it waits.
    if (shownRequest_ && pending && pending->id == shownRequest_->id) {
        model_.respondToPairingRequest(approve);
    }
    shownRequest_.reset();
    closeQuietly();
}

void PairingAlert::reject() {
    const auto pending = model_.pendingPairingRequest();
    if (shownRequest_ && pending && pending->id == shownRequest_->id) {
        model_.cancelPendingPairingRequest();
    }
    shownRequest_.reset();
    closeQuietly();
}

void PairingAlert::closeQuietly() {
    armingTimer_->stop();
    if (isVisible()) {
        QDialog::done(QDialog::Rejected);
    }
}

void PairingAlert::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        // Neither approves nor rejects, nor closes the question.
        event->accept();
        return;
    default: QDialog::keyPressEvent(event);
    }
}

bool PairingAlert::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: userPressed(); break;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
        if (!userFocused_) {
            // Keys typed for a window that just went away, or focus the
            // window manager handed over: taken and dropped, no Tab, no
            // Space, no shortcut.
            event->accept();
            return true;
        }
        break;
    default: break;
    }
    return QDialog::eventFilter(watched, event);
}

void PairingAlert::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    rejectButton_->setFocus(Qt::OtherFocusReason);
    startArming();
}

void PairingAlert::hideEvent(QHideEvent* event) {
    armingTimer_->stop();
    setArmed(false);
    QDialog::hideEvent(event);
}

void PairingAlert::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    }
    // Becoming the active window opens nothing: the window manager activates
    // it by itself when the window in use closes.
    QDialog::changeEvent(event);
}

}  // namespace DidadivuApp
