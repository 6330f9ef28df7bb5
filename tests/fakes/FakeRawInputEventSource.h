#pragma once

#include <mutex>

#include "DidadivuTransport/RawInputEventSource.h"

namespace Fakes {

// A raw-input source that a test drives by hand with emit().
class FakeRawInputEventSource final : public DidadivuTransport::RawInputEventSource {
public:
    void start(Handler handler) override {
        std::lock_guard lock(mutex_);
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
    void emit(const DidadivuTransport::RawInputEvent& event) {
        Handler handler;
        {
            std::lock_guard lock(mutex_);
            handler = handler_;
        }
        if (handler) handler(event);
    }

private:
    mutable std::mutex mutex_;
    Handler handler_;
};

}  // namespace Fakes
