/*
 * Stands in for the real injector: it stores the messages it is given, counts resets and focus
 * queries, and answers from flags a test sets. Messages and the display frame are guarded by a
 * mutex and the rest is atomic, so a test can look on while another thread makes calls.
 */
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

#include "DidadivuInput/InputEventInjecting.h"

// Records what the server asks of its input injector.
class FakeInputInjector : public DidadivuInput::InputEventInjecting {
public:
    void inject(const DidadivuProtocol::ControlMessage& message) override {
        std::lock_guard lock(mutex_);
        injected_.push_back(message);
    }
    bool isTextInputFocused() override {
        ++focusQueries;
        return textFocused.load();
    }
    void requestAccessibilityPermissionIfNeeded() override {}
    bool checkAccessibilityPermission() override { return permission.load(); }
    void setSelectedDisplayFrame(std::optional<Platform::DisplayFrame> frame) override {
        std::lock_guard lock(mutex_);
        selectedFrame_ = frame;
    }
    void resetState() override { ++resets; }

    // Returns a copy made under the lock, so the caller can walk it while more messages arrive.
    std::vector<DidadivuProtocol::ControlMessage> injected() {
        std::lock_guard lock(mutex_);
        return injected_;
    }

    std::atomic<bool> textFocused{false};
    std::atomic<bool> permission{true};
    std::atomic<int> resets{0};
    std::atomic<int> focusQueries{0};

private:
    std::mutex mutex_;
    std::vector<DidadivuProtocol::ControlMessage> injected_;
    std::optional<Platform::DisplayFrame> selectedFrame_;
};
