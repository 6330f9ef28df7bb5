/*
 * Stands in for the session's transport and keeps what passes through it in vectors and a counter,
 * all guarded by one mutex so that session threads and the test thread can meet here. The send
 * methods first run the failure function the test installed, then record and wake waitForFrames().
 * The read methods return copies, so a test can inspect them while sending goes on.
 */
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "DidadivuHost/session/SessionTransport.h"

namespace Fakes {

// Records what the session sends; tests make sends fail on demand.
class FakeSessionTransport final : public DidadivuHost::Session::SessionTransport {
public:
    // The failure function runs before the message is stored, so a message whose send threw never
    // shows up in control(). It runs with the mutex held and must not call back into this object.
    void sendControl(const DidadivuProtocol::ControlMessage& message) override {
        std::lock_guard lock(mutex_);
        if (controlFailure_) controlFailure_();
        control_.push_back(message);
        changed_.notify_all();
    }
    // The function is copied under the lock but called without it, so it may block or use this
    // object while other threads carry on. If it throws, the frame is not recorded.
    void sendVideoFrame(const DidadivuProtocol::VideoStreamFrame& frame) override {
        std::function<void()> failure;
        {
            std::lock_guard lock(mutex_);
            failure = videoFailure_;
        }
        if (failure) failure();
        std::lock_guard lock(mutex_);
        frames_.push_back(frame);
        changed_.notify_all();
    }
    void sendAudioDatagram(const DidadivuProtocol::AudioDatagram&) override {}
    void setSelectedDisplayFrame(std::optional<Platform::DisplayFrame> frame) override {
        std::lock_guard lock(mutex_);
        inputFrames_.push_back(frame);
    }
    void resetInputState() override {
        std::function<void()> hook;
        {
            std::lock_guard lock(mutex_);
            ++inputResets_;
            // Taking the hook out under the lock makes it run once even when two resets race;
            // calling it after the unlock lets it install the next hook.
            hook = std::exchange(onNextInputReset_, nullptr);
        }
        if (hook) hook();
    }
    // Runs once, on the thread of the next input reset, after counting it.
    void setOnNextInputReset(std::function<void()> hook) {
        std::lock_guard lock(mutex_);
        onNextInputReset_ = std::move(hook);
    }

    // A throwing function makes every video send fail with its error.
    void setVideoFailure(std::function<void()> failure) {
        // An empty function turns the failure off again.
        std::lock_guard lock(mutex_);
        videoFailure_ = std::move(failure);
    }
    void setControlFailure(std::function<void()> failure) {
        std::lock_guard lock(mutex_);
        controlFailure_ = std::move(failure);
    }

    std::vector<DidadivuProtocol::ControlMessage> control() const {
        std::lock_guard lock(mutex_);
        return control_;
    }
    std::vector<DidadivuProtocol::ControlMessageType> controlTypes() const {
        std::lock_guard lock(mutex_);
        std::vector<DidadivuProtocol::ControlMessageType> types;
        for (const auto& message : control_) types.push_back(message.type());
        return types;
    }
    void clearControl() {
        std::lock_guard lock(mutex_);
        control_.clear();
    }
    std::vector<DidadivuProtocol::VideoStreamFrame> frames() const {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    std::vector<std::optional<Platform::DisplayFrame>> inputFrames() const {
        std::lock_guard lock(mutex_);
        return inputFrames_;
    }
    int inputResets() const {
        std::lock_guard lock(mutex_);
        return inputResets_;
    }
    // Waits until at least `count` video frames were sent.
    bool waitForFrames(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return frames_.size() >= count; });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<DidadivuProtocol::ControlMessage> control_;
    std::vector<DidadivuProtocol::VideoStreamFrame> frames_;
    std::vector<std::optional<Platform::DisplayFrame>> inputFrames_;
    int inputResets_ = 0;
    std::function<void()> videoFailure_;
    std::function<void()> controlFailure_;
    std::function<void()> onNextInputReset_;
};

}  // namespace Fakes
