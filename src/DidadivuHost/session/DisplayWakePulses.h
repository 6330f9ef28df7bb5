#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <memory>

#include "DidadivuHost/session/DelayedScheduler.h"
#include "Platform/PowerControl.h"

namespace DidadivuHost::Session {

// The wake pulses of a new connection: six declarations of user activity at
// 0, 0.5, ... 2.5 s after the connection was accepted, each only while a
// session is active (a pulse after the disconnect does nothing). Failures of
// the display are ignored.
class DisplayWakePulses {
public:
    static constexpr std::array<std::chrono::milliseconds, 6> delays{
        std::chrono::milliseconds(0),    std::chrono::milliseconds(500),  std::chrono::milliseconds(1000),
        std::chrono::milliseconds(1500), std::chrono::milliseconds(2000), std::chrono::milliseconds(2500)};

    DisplayWakePulses(std::shared_ptr<Platform::PowerControl> power, DelayedScheduler scheduler,
                      std::function<bool()> sessionActive);

    // Schedules all six pulses at once.
    void wakeDisplayForSessionStart();

private:
    std::shared_ptr<Platform::PowerControl> power_;
    DelayedScheduler scheduler_;
    std::function<bool()> sessionActive_;
};

}  // namespace DidadivuHost::Session
