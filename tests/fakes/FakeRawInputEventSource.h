/*
 * Holds at most one handler between start() and stop() and passes emitted events to it on the
 * emitting thread.
 */
#pragma once

#include <mutex>

#include "Platform/RawInputEventSource.h"

namespace Fakes {

// A raw-input source that a test drives by hand with emit().
class FakeRawInputEventSource final : public Platform::RawInputEventSource {
public:
    void start(Handler handler) override {
        std::lock_guard lock(mutex_);
        // A second start() without a stop() in between keeps the first handler.
        if (!handler_) handler_ = std::move(handler);
    }
    void stop() override {
        std::lock_guard lock(mutex_);
        handler_ = nullptr;
    }
    bool isStarted() const {
        std::lock_guard lock(mutex_);
        return static_cast<bool>(handler_);
    }
    void emit(const Platform::RawInputEvent& event) {
        Handler handler;
        {
            std::lock_guard lock(mutex_);
            // Copied so that it runs unlocked and may itself call stop() without a deadlock.
            handler = handler_;
        }
        if (handler) handler(event);
    }

private:
    mutable std::mutex mutex_;
    Handler handler_;
};

}  // namespace Fakes
