#include "DidadivuApp/ui/PairingAlertPresenter.h"

#include <QWidget>

#include "DidadivuApp/control/ShellModel.h"
#include "DidadivuApp/control/trust/PairingTimer.h"
#include "DidadivuApp/ui/PairingAlert.h"

namespace DidadivuApp {

using Trust::PairingRequest;

PairingAlertPresenter::PairingAlertPresenter(ShellModel& model, QWidget* window, TimerFactory armingTimers,
                                             std::shared_ptr<Support::Clock> clock)
    : QObject(window),
      model_(model),
      window_(window),
      armingTimers_(std::move(armingTimers)),
      clock_(clock ? std::move(clock) : Support::SystemClock::shared()) {
    connect(&model_, &ShellModel::pendingPairingRequestChanged, this, &PairingAlertPresenter::follow);
    follow(model_.pendingPairingRequest());
}

PairingAlertPresenter::~PairingAlertPresenter() = default;

bool PairingAlertPresenter::followsAnAlert() const {
    if (current_ && current_->isVisible()) {
        return true;  // replaced while on screen
    }
    return lastClosed_ && clock_->now() - *lastClosed_ <= followUpWindow;
}

void PairingAlertPresenter::follow(const std::optional<PairingRequest>& request) {
    if (current_ && current_->shownRequest() && request && current_->request().id == request->id) {
        return;  // the same request, still on screen
    }
    if (!request) {
        return;  // the alert follows the model and closes itself
    }
    const bool followsAnother = followsAnAlert();
    QPointer<PairingAlert> previous = current_;
    if (previous) {
        // Closed before the next one appears; it goes when control returns
        // to the event loop.
        previous->close();
        previous->deleteLater();
    }
    current_ = new PairingAlert(model_, *request, window_, armingTimers_ ? armingTimers_() : nullptr, followsAnother);
    // Answered, timed out, replaced or closed: the time it went counts.
    connect(current_, &QDialog::finished, this, [this] { lastClosed_ = clock_->now(); });
    current_->show();
    current_->raise();
    emit alertOpened(current_);
}

}  // namespace DidadivuApp
