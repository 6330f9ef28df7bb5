/*
 * Creates, raises and destroys the black windows that hide the given screen areas, and keeps their
 * ids in one list. cover() first clears the previous set, then builds each window under its own
 * error trap, so a failure costs only that area and the others are still covered. A window enters
 * the list only once the server has accepted the requests that set it up, so raise() and isCover()
 * never deal with a half-made cover.
 */
#include "DidadivuApp/control/privacy/X11CoverWindows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/shape.h>
#include <unistd.h>

#include <algorithm>

#include "Platform/X11ErrorTrap.h"

namespace DidadivuApp::Privacy {
namespace {

// An empty input region: pointer events pass through to the windows below.
bool makeInputTransparent(Display* display, Window window) {
    // XFixes must be asked for its version before its other requests are used, and regions exist
    // only from version 2 on. On false, cover() discards the window, because it would catch the
    // clicks meant for what lies beneath.
    int eventBase = 0, errorBase = 0;
    if (!XFixesQueryExtension(display, &eventBase, &errorBase)) return false;
    int major = 0, minor = 0;
    if (!XFixesQueryVersion(display, &major, &minor) || major < 2) return false;
    XserverRegion region = XFixesCreateRegion(display, nullptr, 0);
    XFixesSetWindowShapeRegion(display, window, ShapeInput, 0, 0, region);
    XFixesDestroyRegion(display, region);
    return true;
}

void describe(Display* display, Window window) {
    XStoreName(display, window, "Didadivu privacy cover");
    XClassHint hint;
    char name[] = "didadivu-privacy-cover";
    char className[] = "Didadivu";
    hint.res_name = name;
    hint.res_class = className;
    XSetClassHint(display, window, &hint);
    // With format 32 Xlib reads the data as an array of long, even where long has 64 bits, so the
    // pid is widened first.
    const long pid = static_cast<long>(::getpid());
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
}

}  // namespace

int X11CoverWindows::cover(Display* display, unsigned long root, const std::vector<Platform::DisplayRect>& areas) {
    clear(display);
    int uncovered = 0;
    const int screen = DefaultScreen(display);
    for (const Platform::DisplayRect& area : areas) {
        // X refuses a window of zero width or height, so an empty area counts as uncovered without
        // a request.
        if (area.isEmpty()) {
            ++uncovered;
            continue;
        }
        Platform::X11ErrorTrap trap(display);
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.background_pixel = BlackPixel(display, screen);
        attributes.border_pixel = BlackPixel(display, screen);
        const Window window = XCreateWindow(
            display, root, area.x, area.y, static_cast<unsigned>(area.width), static_cast<unsigned>(area.height), 0,
            CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel | CWBorderPixel, &attributes);
        bool ok = window != 0 && makeInputTransparent(display, window);
        if (window != 0) {
            describe(display, window);
            XMapRaised(display, window);
        }
        // Xlib reports errors late, so the window id alone proves nothing. The check stands before
        // ok so that it runs even when ok is already false.
        ok = !trap.check() && ok;
        if (!ok) {
            if (window != 0) {
                Platform::X11ErrorTrap cleanup(display);
                XDestroyWindow(display, window);
                cleanup.check();
            }
            ++uncovered;
            continue;
        }
        windows_.push_back(window);
    }
    return uncovered;
}

void X11CoverWindows::clear(Display* display) {
    if (windows_.empty()) return;
    Platform::X11ErrorTrap trap(display);
    for (unsigned long window : windows_) XDestroyWindow(display, window);
    windows_.clear();
    trap.check();
}

void X11CoverWindows::raise(Display* display) {
    if (windows_.empty()) return;
    // Without a trap an error is only dropped by the process-wide handler;
    // no round trip per raise.
    for (unsigned long window : windows_) XRaiseWindow(display, window);
    // Raising has no reply to wait for; without the flush the requests could stay in Xlib's
    // buffer.
    XFlush(display);
}

bool X11CoverWindows::isCover(unsigned long window) const {
    return std::find(windows_.begin(), windows_.end(), window) != windows_.end();
}

}  // namespace DidadivuApp::Privacy
