#pragma once

#include <functional>
#include <string>

struct _XDisplay;

namespace Platform {

// What happens when an X server goes away. Xlib ends the process when a
// connection fails; every connection opened through X11Connection or
// X11WatchedConnection instead marks itself lost (later Xlib calls on it
// return at once) and tells the process-wide handler, so the program can
// stop what needs the screen and go on with the rest.
class X11ConnectionLoss {
public:
    // Called once for each connection that fails, with its display name, on
    // whatever thread met the failure and inside Xlib: it must not call Xlib
    // and should only hand the news on. Replaces any earlier handler; an
    // empty function removes it.
    static void setHandler(std::function<void(const std::string& displayName)> handler);

    // Makes Xlib's process-wide I/O error handler return to the display's
    // exit handler (done by every open). Safe to call more than once.
    static void install();

    // Marks `display` to call `report` with `context` instead of ending the
    // process when its connection fails (libX11 1.8's exit handler).
    static void watch(_XDisplay* display, void (*report)(_XDisplay*, void*), void* context);

    // Hands a lost connection to the handler.
    static void notify(const std::string& displayName);
};

}  // namespace Platform
