#pragma once

#include <cstdint>
#include <vector>

namespace DidadivuApp::Privacy {

// Hides the host's physical screens during a private session and puts
// everything back afterwards: the first virtual display becomes the main
// display, other applications' windows move onto the virtual displays, and
// every physical monitor is covered with black.
class PrivacyShield {
public:
    struct ApplyResult {
        // Windows moved to a virtual display.
        int moved = 0;
        // Windows of the considered applications that stayed where they were
        // (full-screen, minimised or not placed on a physical monitor).
        int leftBehind = 0;
        // False only when windows were to be moved and no window manager
        // runs that could move them (then nothing was moved).
        bool windowManagerAvailable = true;
        // Physical monitors that could not be covered: their screens still show.
        int uncoveredMonitors = 0;

        friend bool operator==(const ApplyResult&, const ApplyResult&) = default;
    };

    virtual ~PrivacyShield() = default;

    // `virtualDisplayIDs` in the order the host reported them;
    // `moveExistingWindows` is the user's setting. Main thread.
    virtual ApplyResult apply(const std::vector<std::uint32_t>& virtualDisplayIDs, bool moveExistingWindows) = 0;

    // Undoes everything apply() did: covers first, then the main display,
    // then the moved windows. Harmless when nothing is held. Main thread.
    virtual void restore() = 0;
};

}  // namespace DidadivuApp::Privacy
