#pragma once

// Arming timers of pairing alerts that fire when the test says so: one per
// alert, made through the presenter's timer factory.
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "DidadivuApp/control/trust/PairingTimer.h"
#include "DidadivuApp/ui/PairingAlertPresenter.h"

namespace AppTesting {

struct ArmingTimers {
    struct Timer final : DidadivuApp::Trust::PairingTimer {
        explicit Timer(ArmingTimers& owner) : owner(owner) {}
        void start(std::chrono::milliseconds duration, std::function<void()> fired) override {
            owner.durations.push_back(duration);
            callback = std::move(fired);
        }
        void stop() override { callback = nullptr; }
        ArmingTimers& owner;
        std::function<void()> callback;
    };

    std::vector<std::chrono::milliseconds> durations;
    std::vector<Timer*> made;  // the newest last; owned by their alerts

    DidadivuApp::PairingAlertPresenter::TimerFactory factory() {
        return [this] {
            auto timer = std::make_unique<Timer>(*this);
            made.push_back(timer.get());
            return timer;
        };
    }
    // Fires the newest alert's timer; false when it is not running.
    bool fire() {
        if (made.empty() || !made.back()->callback) return false;
        auto callback = std::move(made.back()->callback);
        made.back()->callback = nullptr;
        callback();
        return true;
    }
};

}  // namespace AppTesting
