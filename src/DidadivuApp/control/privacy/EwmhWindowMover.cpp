/*
 * Reads window state from X properties and asks the window manager for changes with client
 * messages sent to the root window. moveToVirtualDisplays() finds the monitor each window's frame
 * is on, records the window in saved_ and asks for the move; restore() uses up that record and
 * asks for the way back. Both only send requests and do not wait for the window manager to carry
 * them out. Other programs may destroy their windows at any moment, so the work on each window
 * runs inside an error trap.
 */
#include "DidadivuApp/control/privacy/EwmhWindowMover.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <array>
#include <optional>

#include "Platform/X11Connection.h"
#include "Platform/X11ErrorTrap.h"

namespace DidadivuApp::Privacy {
namespace {

// _NET_MOVERESIZE_WINDOW flags: north-west gravity (the position is the
// frame's top-left corner), which fields are set, and a pager as the source.
constexpr long kNorthWestGravity = 1;
// Bits 8 to 11 say which of the four geometry values in the message count. A move without a size
// is 1 + 256 + 512 + 8192 = 8961 (0x2301); with width and height it is 12033 (0x2F01).
constexpr long kSetX = 1L << 8;
constexpr long kSetY = 1L << 9;
constexpr long kSetWidth = 1L << 10;
constexpr long kSetHeight = 1L << 11;
constexpr long kSourcePager = 2L << 12;
constexpr long kStateAdd = 1;

// False creates an atom that does not exist yet, so the result can be compared and sent without a
// check for None.
Atom atom(Display* display, const char* name) { return XInternAtom(display, name, False); }

// The 32-bit items of a property (longs as Xlib hands them out); empty when
// the property is missing or of another format.
std::vector<unsigned long> property(Display* display, Window window, const char* name) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    // The length is in 32-bit units: at most 4096 items are read, and the rest of a longer list is
    // ignored.
    if (XGetWindowProperty(display, window, atom(display, name), 0, 4096, False, AnyPropertyType, &type, &format,
                           &count, &remaining, &data) != Success) {
        return {};
    }
    // Takes ownership before the format check, so the buffer is freed on the early return too.
    Platform::XFreePtr<unsigned char> owner(data);
    if (!data || format != 32) return {};
    // Xlib stores format-32 items as C longs, 8 bytes each on 64-bit Linux; reading them as 32-bit
    // integers would split every item in two.
    const auto* items = reinterpret_cast<const unsigned long*>(data);
    return std::vector<unsigned long>(items, items + count);
}

// Whether the window has the property at all (an empty list counts).
bool hasProperty(Display* display, Window window, const char* name) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    // A length of 0 fetches no items, only the type, which is None when the property does not
    // exist.
    const int status = XGetWindowProperty(display, window, atom(display, name), 0, 0, False, AnyPropertyType, &type,
                                          &format, &count, &remaining, &data);
    Platform::XFreePtr<unsigned char> owner(data);
    return status == Success && type != None;
}

bool contains(const std::vector<unsigned long>& items, unsigned long item) {
    return std::find(items.begin(), items.end(), item) != items.end();
}

void sendToWindowManager(Display* display, Window root, Window window, const char* message,
                         const std::array<long, 5>& data) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    // The window field names the window to act on, while the event itself goes to the root, where
    // the window manager listens for the substructure masks used below.
    event.xclient.window = window;
    event.xclient.message_type = atom(display, message);
    event.xclient.format = 32;
    for (std::size_t i = 0; i < data.size(); ++i) event.xclient.data.l[i] = data[i];
    XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

// The client size is kept beside the outer rectangle because restore() sends it as the width and
// height.
struct Frame {
    Platform::DisplayRect rect;  // the frame in root coordinates
    int clientWidth = 0;
    int clientHeight = 0;
};

// Builds the outer frame from the client area, its X border and the window manager's decoration. A
// client at (108, 130) of 800x600 without border and with extents 8, 8, 30, 8 gives a frame at
// (100, 100) of 816x638. Empty when the window cannot be queried.
std::optional<Frame> frameOf(Display* display, Window root, Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) return std::nullopt;
    int x = 0, y = 0;
    Window child = 0;
    // The window manager may have put the client inside a frame window, so the position in its
    // attributes is relative to that parent. Translating its (0, 0) gives root coordinates just
    // inside the border, hence the border is subtracted below.
    if (!XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child)) return std::nullopt;
    long left = 0, right = 0, top = 0, bottom = 0;
    const auto extents = property(display, window, "_NET_FRAME_EXTENTS");
    // Without a complete set of extents the decoration counts as zero, and the frame is the client
    // with its border.
    if (extents.size() == 4) {
        left = static_cast<long>(extents[0]);
        right = static_cast<long>(extents[1]);
        top = static_cast<long>(extents[2]);
        bottom = static_cast<long>(extents[3]);
    }
    const int border = attributes.border_width;
    Frame frame;
    frame.rect =
        Platform::DisplayRect{static_cast<std::int32_t>(x - border - left), static_cast<std::int32_t>(y - border - top),
                              static_cast<std::int32_t>(attributes.width + 2 * border + left + right),
                              static_cast<std::int32_t>(attributes.height + 2 * border + top + bottom)};
    frame.clientWidth = attributes.width;
    frame.clientHeight = attributes.height;
    return frame;
}

// The right and bottom edges are exclusive: x = 1920 lies outside a monitor at 0 of width 1920 and
// inside its neighbour at 1920, so a point on the seam belongs to one of them.
bool containsPoint(const Platform::DisplayRect& r, long x, long y) {
    return x >= r.x && y >= r.y && x < static_cast<long>(r.x) + r.width && y < static_cast<long>(r.y) + r.height;
}

// Rectangles that only touch along an edge do not intersect.
bool intersects(const Platform::DisplayRect& a, const Platform::DisplayRect& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// The first monitor holding the frame's centre, else the first it meets.
const X11Monitor* displayContaining(const Platform::DisplayRect& frame, const std::vector<X11Monitor>& monitors) {
    // The centre decides for a window across two monitors: a frame at x = 1800 of width 400 has
    // its centre at 2000, so it belongs to the monitor starting at 1920. The returned pointer
    // refers into `monitors`, which has to outlive it.
    const long cx = static_cast<long>(frame.x) + frame.width / 2;
    const long cy = static_cast<long>(frame.y) + frame.height / 2;
    for (const X11Monitor& m : monitors) {
        if (containsPoint(m.bounds, cx, cy)) return &m;
    }
    for (const X11Monitor& m : monitors) {
        if (intersects(m.bounds, frame)) return &m;
    }
    return nullptr;
}

// Works on its own copy; monitors with the same x keep their given order, so the pairing by index
// is repeatable.
std::vector<X11Monitor> orderedLeftToRight(std::vector<X11Monitor> monitors) {
    std::stable_sort(monitors.begin(), monitors.end(),
                     [](const X11Monitor& a, const X11Monitor& b) { return a.bounds.x < b.bounds.x; });
    return monitors;
}

}  // namespace

bool EwmhWindowMover::windowManagerRunning(Display* display, unsigned long root) {
    Platform::X11ErrorTrap trap(display);
    const auto check = property(display, root, "_NET_SUPPORTING_WM_CHECK");
    // A missing property or a zero window means that no window manager has announced itself.
    if (check.empty() || check[0] == 0) return false;
    // The announced window must carry the same property pointing at itself. An id left behind by a
    // window manager that has ended fails this test, even if another client's window has the id by
    // now.
    const auto own = property(display, check[0], "_NET_SUPPORTING_WM_CHECK");  // a stale window raises an error
    const bool running = !trap.check() && !own.empty() && own[0] == check[0];
    return running && hasProperty(display, root, "_NET_CLIENT_LIST");
}

EwmhWindowMover::Result EwmhWindowMover::moveToVirtualDisplays(Display* display, unsigned long root,
                                                               const std::vector<X11Monitor>& physical,
                                                               const std::vector<X11Monitor>& virtuals, long ownPid) {
    Result result;
    // With nothing to move from or to, the window manager is not looked for and stays reported as
    // available.
    if (physical.empty() || virtuals.empty()) return result;
    if (!windowManagerRunning(display, root)) {
        result.windowManagerAvailable = false;
        return result;
    }
    // Front to back, as the window manager stacks them.
    std::vector<unsigned long> clients = property(display, root, "_NET_CLIENT_LIST_STACKING");
    std::reverse(clients.begin(), clients.end());
    // Without a stacking list the plain client list serves, whose order need not be front to back.
    if (clients.empty()) clients = property(display, root, "_NET_CLIENT_LIST");

    const std::vector<X11Monitor> sources = orderedLeftToRight(physical);
    const std::vector<X11Monitor> targets = orderedLeftToRight(virtuals);
    const Atom dock = atom(display, "_NET_WM_WINDOW_TYPE_DOCK");
    const Atom desktop = atom(display, "_NET_WM_WINDOW_TYPE_DESKTOP");
    const Atom notification = atom(display, "_NET_WM_WINDOW_TYPE_NOTIFICATION");
    const Atom fullScreen = atom(display, "_NET_WM_STATE_FULLSCREEN");
    const Atom hidden = atom(display, "_NET_WM_STATE_HIDDEN");
    const Atom maxVert = atom(display, "_NET_WM_STATE_MAXIMIZED_VERT");
    const Atom maxHorz = atom(display, "_NET_WM_STATE_MAXIMIZED_HORZ");

    for (const unsigned long window : clients) {
        Platform::X11ErrorTrap trap(display);  // a window may go away at any moment
        const auto pid = property(display, window, "_NET_WM_PID");
        // A window without a process id cannot be told to be our own and is treated as another
        // application's.
        if (!pid.empty() && static_cast<long>(pid[0]) == ownPid) continue;
        const auto types = property(display, window, "_NET_WM_WINDOW_TYPE");
        if (contains(types, dock) || contains(types, desktop) || contains(types, notification)) continue;
        const auto states = property(display, window, "_NET_WM_STATE");
        const auto wmState = property(display, window, "WM_STATE");
        // WM_STATE is read as well, for window managers that mark a minimised window only there.
        const bool minimised = contains(states, hidden) || (!wmState.empty() && wmState[0] == IconicState);
        const std::optional<Frame> frame = frameOf(display, root, window);
        // The requests above waited for their replies, so their errors have arrived without
        // another sync. This test comes before the count below because a vanished window also has
        // no frame.
        if (trap.checkWithoutSync()) continue;  // gone: neither moved nor left behind
        if (contains(states, fullScreen) || minimised || !frame) {
            ++result.leftBehind;
            continue;
        }
        const X11Monitor* source = displayContaining(frame->rect, sources);
        if (!source) {
            ++result.leftBehind;
            continue;
        }
        // The subtraction is valid because `source` points into `sources`. With three physical and
        // two virtual monitors, index 2 has no partner and falls back to the leftmost target.
        const auto index = static_cast<std::size_t>(source - sources.data());
        const X11Monitor& target = index < targets.size() ? targets[index] : targets.front();
        SavedWindow saved;
        saved.window = window;
        saved.displayID = source->displayID;
        // Offsets make the position independent of the monitor: a frame at x = 2020 on a monitor
        // at 1920 has offset 100, and on a target at 3840 it is asked to x = 3940.
        saved.offsetX = frame->rect.x - source->bounds.x;
        saved.offsetY = frame->rect.y - source->bounds.y;
        saved.width = frame->clientWidth;
        saved.height = frame->clientHeight;
        saved.maximizedVertically = contains(states, maxVert);
        saved.maximizedHorizontally = contains(states, maxHorz);
        saved_.push_back(saved);
        // A maximised window is maximised again on the monitor it is asked
        // onto; its size is the window manager's business.
        sendToWindowManager(display, root, window, "_NET_MOVERESIZE_WINDOW",
                            {kNorthWestGravity | kSetX | kSetY | kSourcePager, target.bounds.x + saved.offsetX,
                             target.bounds.y + saved.offsetY, 0, 0});
        // Counts the requests sent; whether the window manager followed them is not checked.
        ++result.moved;
    }
    // XSendEvent only queues the messages, so they are pushed out before returning.
    XFlush(display);
    return result;
}

void EwmhWindowMover::restore(Display* display, unsigned long root) {
    if (saved_.empty()) return;
    // The record is taken out first and cleared explicitly, as a moved-from vector has no
    // guaranteed content. A window skipped below is therefore not tried again by a later call.
    const std::vector<SavedWindow> saved = std::move(saved_);
    saved_.clear();
    // Read afresh, since the monitors' origins may have changed since the windows were moved.
    const std::vector<X11Monitor> monitors = readX11Monitors(display, root);
    const Atom maxVert = atom(display, "_NET_WM_STATE_MAXIMIZED_VERT");
    const Atom maxHorz = atom(display, "_NET_WM_STATE_MAXIMIZED_HORZ");
    for (const SavedWindow& w : saved) {
        const std::optional<X11Monitor> monitor = findX11Monitor(monitors, w.displayID);
        if (!monitor) continue;  // its monitor is gone: the window manager places it
        Platform::X11ErrorTrap trap(display);
        XWindowAttributes attributes;
        // Probes whether the window still exists before anything is sent for it; the attributes
        // themselves are not used.
        if (!XGetWindowAttributes(display, w.window, &attributes) || trap.checkWithoutSync()) continue;
        const long x = monitor->bounds.x + w.offsetX;
        const long y = monitor->bounds.y + w.offsetY;
        const bool maximized = w.maximizedVertically || w.maximizedHorizontally;
        if (maximized) {
            // The move goes first, so that the maximised state is then asked for on the old
            // monitor. No size is sent, as the window manager chooses it for a maximised window.
            sendToWindowManager(display, root, w.window, "_NET_MOVERESIZE_WINDOW",
                                {kNorthWestGravity | kSetX | kSetY | kSourcePager, x, y, 0, 0});
            // One message carries up to two states: both give vertical then horizontal, and a
            // single one goes first with 0 behind it. The 2 names a pager as the source, as in
            // kSourcePager.
            const long first = w.maximizedVertically ? static_cast<long>(maxVert) : static_cast<long>(maxHorz);
            const long second = w.maximizedVertically && w.maximizedHorizontally ? static_cast<long>(maxHorz) : 0;
            sendToWindowManager(display, root, w.window, "_NET_WM_STATE", {kStateAdd, first, second, 2, 0});
        } else {
            sendToWindowManager(
                display, root, w.window, "_NET_MOVERESIZE_WINDOW",
                {kNorthWestGravity | kSetX | kSetY | kSetWidth | kSetHeight | kSourcePager, x, y, w.width, w.height});
        }
        trap.check();
    }
    XFlush(display);
}

}  // namespace DidadivuApp::Privacy
