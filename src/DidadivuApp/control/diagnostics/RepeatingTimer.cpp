/*
 * Runs a stored callback from a Qt timer: start() swaps in callback and period, each timeout calls
 * what is stored at that moment, and stop() drops the callback along with the schedule.
 */
#include "DidadivuApp/control/diagnostics/RepeatingTimer.h"

#include <QTimer>

namespace DidadivuApp::Diagnostics {

QtRepeatingTimer::QtRepeatingTimer() : timer_(std::make_unique<QTimer>()) {
    timer_->setTimerType(Qt::CoarseTimer);
    QObject::connect(timer_.get(), &QTimer::timeout, [this] {
        if (tick_) tick_();
    });
}

QtRepeatingTimer::~QtRepeatingTimer() = default;

void QtRepeatingTimer::start(int intervalMs, std::function<void()> tick) {
    timer_->stop();
    tick_ = std::move(tick);
    timer_->start(intervalMs);
}

void QtRepeatingTimer::stop() {
    timer_->stop();
    tick_ = nullptr;
}

bool QtRepeatingTimer::isActive() const { return timer_->isActive(); }

}  // namespace DidadivuApp::Diagnostics
