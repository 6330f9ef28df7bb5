#pragma once

#include <cstdlib>
#include <string>

// Include last: Xlib's macros (None, Status) clash with other headers.
#include <X11/Xlib.h>

namespace E2E {

// The X display the end-to-end tests run on: $DISPLAY, else the one that
// scripts/test-services starts.
inline std::string testDisplay() {
    const char* env = std::getenv("DISPLAY");
    return env && *env ? env : ":99";
}

// Whether that display takes a connection.
inline bool displayAnswers() {
    Display* display = XOpenDisplay(testDisplay().c_str());
    if (display == nullptr) return false;
    XCloseDisplay(display);
    return true;
}

}  // namespace E2E
