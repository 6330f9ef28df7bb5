#include "DidadivuApp/control/trust/PairingTimer.h"

namespace DidadivuApp::Trust {

QtPairingTimer::QtPairingTimer() {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);  // never before the host's own 30 s
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        // Moved out first: the callback may start the timer again.
        auto fired = std::move(fired_);
        fired_ = nullptr;
        if (fired) fired();
    });
}

void QtPairingTimer::start(std::chrono::milliseconds duration, std::function<void()> fired) {
    fired_ = std::move(fired);
    timer_.start(duration);
}

void QtPairingTimer::stop() {
    timer_.stop();
    fired_ = nullptr;
}

}  // namespace DidadivuApp::Trust
