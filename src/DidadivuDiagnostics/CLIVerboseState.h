#pragma once

#include <mutex>

namespace DidadivuDiagnostics {

// The host's verbose switch: set from "--verbose" at start and changed by the
// setVerbose command. Every verbose-only line reads it when it could be written.
class CLIVerboseState {
public:
    explicit CLIVerboseState(bool enabled = false) : enabled_(enabled) {}
    CLIVerboseState(const CLIVerboseState&) = delete;
    CLIVerboseState& operator=(const CLIVerboseState&) = delete;

    bool isEnabled() const {
        std::lock_guard lock(mutex_);
        return enabled_;
    }
    void setEnabled(bool enabled) {
        std::lock_guard lock(mutex_);
        enabled_ = enabled;
    }

private:
    mutable std::mutex mutex_;
    bool enabled_;
};

}  // namespace DidadivuDiagnostics
