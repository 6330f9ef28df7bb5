#pragma once

#include <cstdint>
#include <vector>

#include "DidadivuApp/control/privacy/X11Monitors.h"

struct _XDisplay;

namespace DidadivuApp::Privacy {

// Moves other applications' windows from the physical monitors onto the
// virtual displays through the window manager (EWMH), and back again. Each
// window keeps its frame's offset from its monitor's origin; a maximised
// window is asked onto the other monitor and keeps (or gets back) its
// maximised state rather than a geometry.
class EwmhWindowMover {
public:
    struct Result {
        int moved = 0;
        int leftBehind = 0;
        bool windowManagerAvailable = true;
    };

    // The i-th physical monitor from the left goes to the i-th virtual one
    // from the left; a physical monitor without a partner of its own goes to
    // the leftmost virtual display. Docks, desktops, notifications and the
    // windows of process `ownPid` are not considered; full-screen and
    // minimised windows, and windows on no physical monitor, stay and count
    // as left behind.
    Result moveToVirtualDisplays(_XDisplay* display, unsigned long root, const std::vector<X11Monitor>& physical,
                                 const std::vector<X11Monitor>& virtuals, long ownPid);

    // Puts every moved window back at its old offset from its monitor's
    // current origin, in the order of moving. Windows that are gone are
    // skipped. The record is emptied.
    void restore(_XDisplay* display, unsigned long root);

    bool empty() const { return saved_.empty(); }

    // Whether a window manager that follows EWMH runs on the screen.
    static bool windowManagerRunning(_XDisplay* display, unsigned long root);

private:
    struct SavedWindow {
        unsigned long window = 0;
        std::uint32_t displayID = 0;
        int offsetX = 0;  // frame position minus the monitor's origin
        int offsetY = 0;
        int width = 0;  // client size
        int height = 0;
        bool maximizedVertically = false;
        bool maximizedHorizontally = false;
    };
    std::vector<SavedWindow> saved_;
};

}  // namespace DidadivuApp::Privacy
