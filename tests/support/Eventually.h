#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace TestSupport {

// Polls `condition` (something another thread or process does) until it
// holds or the limit has passed, every `interval`.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(10),
                       std::chrono::milliseconds interval = std::chrono::milliseconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(interval);
    }
    return condition();
}

// As eventually(), calling `serve` between two polls: for a condition that
// only the test's own thread can bring about, such as the event loop's
// pending work (`[] { QCoreApplication::processEvents(); }`).
inline bool eventuallyServing(const std::function<void()>& serve, const std::function<bool()>& condition,
                              std::chrono::milliseconds limit = std::chrono::seconds(10),
                              std::chrono::milliseconds interval = std::chrono::milliseconds(10)) {
    return eventually(
        [&] {
            if (condition()) return true;
            serve();
            return false;
        },
        limit, interval);
}

}  // namespace TestSupport
