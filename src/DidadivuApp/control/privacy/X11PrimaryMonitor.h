#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "DidadivuApp/control/privacy/X11Monitors.h"

struct _XDisplay;

namespace DidadivuApp::Privacy {

// Makes a virtual display the main display of the X screen (the RandR
// primary flag, set on its monitor) and puts the previous primary output or
// monitor back exactly.
class X11PrimaryMonitor {
public:
    // Does nothing when a promotion is already held, when `displayID` is not
    // an active monitor with an area, when there is no physical display, or
    // when it is the main display already.
    void promote(_XDisplay* display, unsigned long root, std::uint32_t displayID,
                 const std::vector<std::uint32_t>& physicalDisplayIDs);
    // Undoes promote(); harmless when nothing is held. The record is dropped
    // whatever the server answers, so a later restore repeats nothing.
    void restore(_XDisplay* display, unsigned long root);

    bool isHeld() const { return saved_.has_value(); }

private:
    struct Saved {
        std::uint32_t promoted = 0;
        unsigned long primaryOutput = 0;           // 0: none was set
        std::optional<X11Monitor> primaryMonitor;  // a primary monitor a client defined
    };
    std::optional<Saved> saved_;
};

}  // namespace DidadivuApp::Privacy
