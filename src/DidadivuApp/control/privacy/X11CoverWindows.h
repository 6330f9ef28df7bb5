#pragma once

#include <vector>

#include "Platform/DisplaySource.h"

struct _XDisplay;

namespace DidadivuApp::Privacy {

// Black windows over the physical monitors: override-redirect (the window
// manager never sees them), without frame, above every other window, and
// transparent for input (an empty input shape), so clicks reach what lies
// beneath.
class X11CoverWindows {
public:
    // Replaces the current covers with one per rectangle; returns how many
    // rectangles could not be covered.
    int cover(_XDisplay* display, unsigned long root, const std::vector<Platform::DisplayRect>& areas);
    // Destroys every cover; harmless without any.
    void clear(_XDisplay* display);
    // Puts every cover on top of the stack again.
    void raise(_XDisplay* display);

    bool isCover(unsigned long window) const;
    bool empty() const { return windows_.empty(); }
    const std::vector<unsigned long>& windows() const { return windows_; }

private:
    std::vector<unsigned long> windows_;
};

}  // namespace DidadivuApp::Privacy
