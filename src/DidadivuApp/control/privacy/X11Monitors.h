#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Platform/DisplaySource.h"

struct _XDisplay;

namespace DidadivuApp::Privacy {

// One RandR monitor with everything needed to set it again.
struct X11Monitor {
    std::uint32_t displayID = 0;  // the name atom
    Platform::DisplayRect bounds;
    int widthMillimeters = 0;
    int heightMillimeters = 0;
    std::vector<unsigned long> outputs;
    bool isPrimary = false;
};

// The monitors of the screen (only those with an area when `activeOnly`),
// in the server's order; empty when they cannot be read.
std::vector<X11Monitor> readX11Monitors(_XDisplay* display, unsigned long root, bool activeOnly = true);

std::optional<X11Monitor> findX11Monitor(const std::vector<X11Monitor>& monitors, std::uint32_t displayID);

// Sets `monitor` again with the given primary flag. The server refuses a
// second monitor of the same name, so the old one is deleted first. True
// when the server accepted both requests.
bool replaceX11Monitor(_XDisplay* display, unsigned long root, const X11Monitor& monitor, bool primary);

}  // namespace DidadivuApp::Privacy
