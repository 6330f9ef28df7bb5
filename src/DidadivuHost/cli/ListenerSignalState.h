#pragma once

#include <mutex>

namespace DidadivuHost::CLI {

// The listen mode's exit request: set by SIGINT or SIGTERM and by the end of standard
// input, read by the poll loop. Each access takes the lock.
class ListenerSignalState {
public:
    void requestExit() {
        std::lock_guard lock(mutex_);
        exitRequested_ = true;
    }
    bool exitRequested() const {
        std::lock_guard lock(mutex_);
        return exitRequested_;
    }

private:
    mutable std::mutex mutex_;
    bool exitRequested_ = false;
};

}  // namespace DidadivuHost::CLI
