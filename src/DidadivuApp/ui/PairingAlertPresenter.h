#pragma once

#include <QObject>
#include <QPointer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "DidadivuApp/control/trust/PairingRequest.h"
#include "Support/Clock.h"

class QWidget;

namespace DidadivuApp {

class PairingAlert;
class ShellModel;
namespace Trust {
class PairingTimer;
}

// Puts up one PairingAlert per pending request: each request that becomes
// pending opens a new alert, with its own arming delay, and the alert of the
// request before it closes. An alert is never reused for another request.
// Alerts are shown and raised without being activated. An alert that opens
// while the one before is still up, or within `followUpWindow` of its
// closing, says that a different connection is now asking.
class PairingAlertPresenter : public QObject {
    Q_OBJECT

public:
    using TimerFactory = std::function<std::unique_ptr<Trust::PairingTimer>()>;

    static constexpr std::chrono::milliseconds followUpWindow{5000};

    // `window` is the alerts' parent; `armingTimers` null uses Qt timers,
    // `clock` null the system's steady clock.
    PairingAlertPresenter(ShellModel& model, QWidget* window, TimerFactory armingTimers = {},
                          std::shared_ptr<Support::Clock> clock = nullptr);
    ~PairingAlertPresenter() override;

    // The alert of the pending request; after it closed, the last one until
    // the next request; null before the first request.
    PairingAlert* currentAlert() const { return current_; }
    void setArmingTimerFactory(TimerFactory armingTimers) { armingTimers_ = std::move(armingTimers); }

signals:
    void alertOpened(DidadivuApp::PairingAlert* alert);

private:
    void follow(const std::optional<Trust::PairingRequest>& request);
    bool followsAnAlert() const;

    ShellModel& model_;
    QWidget* window_;
    TimerFactory armingTimers_;
    std::shared_ptr<Support::Clock> clock_;
    QPointer<PairingAlert> current_;
    // When the last alert went off the screen; none before the first.
    std::optional<Support::Clock::TimePoint> lastClosed_;
};

}  // namespace DidadivuApp
