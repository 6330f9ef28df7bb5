#pragma once

#include <functional>
#include <mutex>

namespace DidadivuHost::CLI {

// The listen mode's exit request: set by SIGINT or SIGTERM and by the end of standard
// input, read by the poll loop. Each access takes the lock.
class ListenerSignalState {
public:
    void requestExit() {
        std::function<void()> wake;
        {
            std::lock_guard lock(mutex_);
            exitRequested_ = true;
            wake = onExitRequested_;
        }
        if (wake) wake();
    }
    bool exitRequested() const {
        std::lock_guard lock(mutex_);
        return exitRequested_;
    }
    // Called after every exit request (it wakes the poll loop's wait).
    void setOnExitRequested(std::function<void()> wake) {
        std::lock_guard lock(mutex_);
        onExitRequested_ = std::move(wake);
    }

private:
    mutable std::mutex mutex_;
    bool exitRequested_ = false;
    std::function<void()> onExitRequested_;
};

}  // namespace DidadivuHost::CLI
