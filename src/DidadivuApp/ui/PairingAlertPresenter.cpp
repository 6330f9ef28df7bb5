#include "DidadivuApp/ui/PairingAlertPresenter.h"

#include <QWidget>

#include "DidadivuApp/control/ShellModel.h"
#include "DidadivuApp/control/trust/PairingTimer.h"
#include "DidadivuApp/ui/PairingAlert.h"

namespace DidadivuApp {

using Trust::PairingRequest;

PairingAlertPresenter::PairingAlertPresenter(ShellModel& model, QWidget* window, TimerFactory armingTimers)
    : QObject(window)
    , model_(model)
    , window_(window)
    , armingTimers_(std::move(armingTimers))
{
    connect(&model_, &ShellModel::pendingPairingRequestChanged, this, &PairingAlertPresenter::follow);
    follow(model_.pendingPairingRequest());
}

PairingAlertPresenter::~PairingAlertPresenter() = default;

void PairingAlertPresenter::follow(const std::optional<PairingRequest>& request)
{
    if (current_ && current_->shownRequest() && request && current_->request().id == request->id) {
        return;  // the same request, still on screen
    }
    if (!request) {
        return;  // the alert follows the model and closes itself
    }
    QPointer<PairingAlert> previous = current_;
    if (previous) {
        // Closed before the next one appears; it goes when control returns
        // to the event loop.
        previous->close();
        previous->deleteLater();
    }
    current_ = new PairingAlert(model_, *request, window_, armingTimers_ ? armingTimers_() : nullptr);
    current_->show();
    current_->raise();
    emit alertOpened(current_);
}

}  // namespace DidadivuApp
