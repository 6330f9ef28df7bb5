#include "DidadivuApp/ui/PairingAlert.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "DidadivuApp/control/DeviceDisplayName.h"
#include "DidadivuApp/control/ShellModel.h"
#include "DidadivuApp/ui/AppIcons.h"

namespace DidadivuApp {

PairingAlert::PairingAlert(ShellModel& model, QWidget* parent)
    : QDialog(parent)
    , model_(model)
    , titleLabel_(new QLabel(this))
    , messageLabel_(new QLabel(this))
    , approveButton_(new QPushButton(this))
    , rejectButton_(new QPushButton(this))
{
    setObjectName(QStringLiteral("PairingAlert"));
    setWindowIcon(appIcon());
    QFont titleFont = titleLabel_->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.1);
    titleLabel_->setFont(titleFont);
    titleLabel_->setTextFormat(Qt::PlainText);

    // Device names and fingerprints come from the client: never rich text.
    messageLabel_->setTextFormat(Qt::PlainText);
    messageLabel_->setWordWrap(true);
    messageLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    messageLabel_->setMinimumWidth(360);

    for (QPushButton* button : {approveButton_, rejectButton_}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    rejectButton_->setObjectName(QStringLiteral("destructive"));
    rejectButton_->setStyleSheet(QStringLiteral("color: #d70015;"));

    auto* iconLabel = new QLabel(this);
    iconLabel->setPixmap(appIcon().pixmap(48, 48));
    iconLabel->setAlignment(Qt::AlignTop);

    auto* text = new QVBoxLayout;
    text->addWidget(titleLabel_);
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

    connect(approveButton_, &QPushButton::clicked, this, [this] { decide(true); });
    connect(rejectButton_, &QPushButton::clicked, this, [this] { decide(false); });
    connect(&model_, &ShellModel::pendingPairingRequestChanged, this, &PairingAlert::followPendingRequest);

    retranslate();
    followPendingRequest(model_.pendingPairingRequest());
}

QString PairingAlert::messageFor(const PairingRequest& request)
{
    // The name is the client's own text: without line breaks, direction
    // marks or control characters it cannot pose as the fingerprint line. One
    // pass over both values: a "%1" inside a device name stays as it is.
    return tr("%1 is requesting to connect.\n\nFingerprint: %2\n\nIf you do not decide within 30 seconds, "
              "the request will be automatically rejected.")
        .arg(displaySafeDeviceName(request.deviceName), request.fingerprint);
}

QString PairingAlert::messageText() const
{
    return messageLabel_->text();
}

void PairingAlert::retranslate()
{
    setWindowTitle(tr("Pairing Request"));
    titleLabel_->setText(tr("Pairing Request"));
    approveButton_->setText(tr("Approve"));
    rejectButton_->setText(tr("Reject"));
    if (shownRequest_) {
        messageLabel_->setText(messageFor(*shownRequest_));
    }
}

void PairingAlert::followPendingRequest(const std::optional<PairingRequest>& request)
{
    if (!request) {
        shownRequest_.reset();
        closeQuietly();
        return;
    }
    shownRequest_ = request;
    messageLabel_->setText(messageFor(*request));
    if (!isVisible()) {
        open();
    }
    rejectButton_->setFocus(Qt::OtherFocusReason);
}

void PairingAlert::decide(bool approve)
{
    const auto pending = model_.pendingPairingRequest();
    // The decision is for the request on screen, and only while it waits.
    if (shownRequest_ && pending && pending->id == shownRequest_->id) {
        model_.respondToPairingRequest(approve);
    }
    shownRequest_ = model_.pendingPairingRequest();
    if (!shownRequest_) {
        closeQuietly();
    }
}

void PairingAlert::reject()
{
    const auto pending = model_.pendingPairingRequest();
    if (shownRequest_ && pending && pending->id == shownRequest_->id) {
        model_.cancelPendingPairingRequest();
    }
    shownRequest_.reset();
    closeQuietly();
}

void PairingAlert::closeQuietly()
{
    if (isVisible()) {
        QDialog::done(QDialog::Rejected);
    }
}

void PairingAlert::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        // Neither approves nor rejects, nor closes the question.
        event->accept();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

void PairingAlert::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    rejectButton_->setFocus(Qt::OtherFocusReason);
}

void PairingAlert::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    }
    QDialog::changeEvent(event);
}

}  // namespace DidadivuApp
