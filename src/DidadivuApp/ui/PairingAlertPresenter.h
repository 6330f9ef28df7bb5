#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

#include "DidadivuApp/control/trust/PairingRequest.h"

class QWidget;

namespace DidadivuApp {

class PairingAlert;
class ShellModel;
namespace Trust { class PairingTimer; }

// Puts up one PairingAlert per pending request: each request that becomes
// pending opens a new alert, with its own arming delay, and the alert of the
// request before it closes. An alert is never reused for another request.
// Alerts are shown and raised without being activated.
class PairingAlertPresenter : public QObject {
    Q_OBJECT

public:
    using TimerFactory = std::function<std::unique_ptr<Trust::PairingTimer>()>;

    // `window` is the alerts' parent; `armingTimers` null uses Qt timers.
    PairingAlertPresenter(ShellModel& model, QWidget* window, TimerFactory armingTimers = {});
    ~PairingAlertPresenter() override;

    // The alert of the pending request; after it closed, the last one until
    // the next request; null before the first request.
    PairingAlert* currentAlert() const { return current_; }
    void setArmingTimerFactory(TimerFactory armingTimers) { armingTimers_ = std::move(armingTimers); }

signals:
    void alertOpened(DidadivuApp::PairingAlert* alert);

private:
    void follow(const std::optional<Trust::PairingRequest>& request);

    ShellModel& model_;
    QWidget* window_;
    TimerFactory armingTimers_;
    QPointer<PairingAlert> current_;
};

}  // namespace DidadivuApp
