/*
 * Answers power calls from settings held under one mutex and counts them. A hold is an id in a
 * set: beginDisplaySleepHold adds it, endDisplaySleepHold removes it, and activeHolds() shows how
 * many are outstanding. Settings stay in force until a test changes them.
 */
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>

#include "Platform/PowerControl.h"

namespace Fakes {

// Power control that only counts: nothing is woken, locked or put to sleep.
class FakePowerControl final : public Platform::PowerControl {
public:
    void wakeDisplay() override {
        std::lock_guard lock(mutex_);
        ++wakes_;
        // The attempt is counted before the throw, so wakes() includes failed ones. The error is
        // not used up: later calls throw it too, until setWakeError gets an empty optional.
        if (wakeError_) throw *wakeError_;
    }
    std::uint32_t beginDisplaySleepHold() override {
        std::lock_guard lock(mutex_);
        // A refusal returns 0, which is distinct from the first id, 1. It uses up no id and does
        // not show in holdsBegun().
        if (!holdsGranted_) return 0;
        const std::uint32_t id = nextHold_++;
        holds_.insert(id);
        ++holdsBegun_;
        return id;
    }
    void endDisplaySleepHold(std::uint32_t holdID) override {
        std::lock_guard lock(mutex_);
        // Erasing an id that is not in the set, such as 0 or a hold already ended, does nothing.
        holds_.erase(holdID);
    }
    std::optional<int> lockScreen() override {
        std::lock_guard lock(mutex_);
        ++locks_;
        return lockStatus_;
    }
    void sleepDisplays() override {
        std::lock_guard lock(mutex_);
        ++sleeps_;
        // As with wakeDisplay, the failed attempt is already counted and the error stays set.
        if (sleepError_) throw *sleepError_;
    }

    // ---- set-up ----
    void setLockStatus(std::optional<int> status) {
        std::lock_guard lock(mutex_);
        lockStatus_ = status;
    }
    void setSleepError(std::optional<Platform::PowerControlError> error) {
        std::lock_guard lock(mutex_);
        sleepError_ = std::move(error);
    }
    void setWakeError(std::optional<Platform::PowerControlError> error) {
        std::lock_guard lock(mutex_);
        wakeError_ = std::move(error);
    }
    void setHoldsGranted(bool granted) {
        std::lock_guard lock(mutex_);
        holdsGranted_ = granted;
    }

    // ---- what happened ----
    int wakes() const {
        std::lock_guard lock(mutex_);
        return wakes_;
    }
    int locks() const {
        std::lock_guard lock(mutex_);
        return locks_;
    }
    int sleeps() const {
        std::lock_guard lock(mutex_);
        return sleeps_;
    }
    int holdsBegun() const {
        std::lock_guard lock(mutex_);
        return holdsBegun_;
    }
    std::size_t activeHolds() const {
        std::lock_guard lock(mutex_);
        return holds_.size();
    }

private:
    mutable std::mutex mutex_;
    int wakes_ = 0;
    int locks_ = 0;
    int sleeps_ = 0;
    int holdsBegun_ = 0;
    bool holdsGranted_ = true;
    std::uint32_t nextHold_ = 1;
    std::set<std::uint32_t> holds_;
    std::optional<int> lockStatus_ = 0;
    std::optional<Platform::PowerControlError> sleepError_;
    std::optional<Platform::PowerControlError> wakeError_;
};

}  // namespace Fakes
