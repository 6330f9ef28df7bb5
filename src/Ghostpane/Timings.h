#pragma once

#include <chrono>

namespace Ghostpane {

// The pauses of a run; tests shorten them.
struct Timings {
    std::chrono::milliseconds retryDelay{500};            // before the second attempt at a display
    std::chrono::milliseconds pauseBetweenDisplays{300};  // after each display but the last
    std::chrono::milliseconds keepAliveInterval{1000};    // between checks for the parent
};

}  // namespace Ghostpane
