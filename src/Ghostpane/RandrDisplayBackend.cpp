/*
 * Adds monitors without outputs to an X screen through RandR and takes them away again. Opening
 * connects, checks the RandR version and records the starting framebuffer size; each creation then
 * finds a place, grows the framebuffer if needed, registers the monitor and remembers its atom.
 * Removal goes the other way: monitors first, then the framebuffer. Requests that may fail run
 * inside an ErrorTrap, which relies on one error handler and one variable for the whole process,
 * so traps must not overlap, nor be used from several threads.
 */
#include "Ghostpane/RandrDisplayBackend.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "Ghostpane/Console.h"
#include "Ghostpane/DisplayLayout.h"

namespace Ghostpane {
namespace {

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

struct MonitorsFree {
    void operator()(XRRMonitorInfo* monitors) const { XRRFreeMonitors(monitors); }
};
using MonitorsPtr = std::unique_ptr<XRRMonitorInfo, MonitorsFree>;

struct XFreer {
    void operator()(void* data) const { XFree(data); }
};

// Exit status when the X connection breaks: a stop in progress still ends
// the way a stop does.
std::atomic<int> connectionLostStatus{1};

// Xlib ends the process itself if this handler returns. _exit skips destructors, so the backend's
// cleanup does not issue requests on the dead connection.
int onConnectionLost(Display*) {
    logStderr("Ghostpane: lost the connection to the X display");
    ::_exit(connectionLostStatus.load());
}

int lastErrorCode = 0;

// Xlib ignores the returned value. A later error overwrites an earlier one, which is enough
// because finish only asks whether the code is still zero.
int recordError(Display*, XErrorEvent* event) {
    lastErrorCode = event->error_code;
    return 0;
}

// Catches the protocol errors of the requests made while it lives instead of
// letting Xlib end the process.
class ErrorTrap {
public:
    explicit ErrorTrap(Display* display) : display_(display) {
        // Errors of requests sent before the trap arrive during this round trip and go to the
        // earlier handler, so they are not counted against the trapped requests.
        XSync(display_, False);
        lastErrorCode = 0;
        previous_ = XSetErrorHandler(recordError);
    }
    ~ErrorTrap() {
        if (!finished_) finish();
    }
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    // Waits for the requests to be handled; true when none failed.
    bool finish() {
        // X errors arrive asynchronously. The handler may only be put back after this round trip,
        // or a late error would reach the previous handler.
        XSync(display_, False);
        XSetErrorHandler(previous_);
        finished_ = true;
        return lastErrorCode == 0;
    }

private:
    Display* display_;
    XErrorHandler previous_ = nullptr;
    bool finished_ = false;
};

struct Monitor {
    Atom name = 0;
    Rect rect;
    // Zero marks a monitor with no output behind it, the kind this backend makes.
    int outputs = 0;
};

}  // namespace

struct RandrDisplayBackend::Impl {
    DisplayPtr display;
    Window root = 0;
    PixelSize original;             // framebuffer size at start
    PixelSize originalMillimeters;  // and its physical size
    PixelSize maximum;
    // Atoms of the monitors to delete later, without duplicates.
    std::vector<Atom> created;
    std::optional<PixelSize> grownTo;  // the size we set, while we hold it

    // Asks the server, since the DisplayWidth figures are Xlib's own copy and do not follow each
    // change. If the query fails, the starting size stands in.
    PixelSize framebufferSize() const {
        Window rootReturn = 0;
        int x = 0, y = 0;
        unsigned width = 0, height = 0, border = 0, depth = 0;
        if (!XGetGeometry(display.get(), root, &rootReturn, &x, &y, &width, &height, &border, &depth)) return original;
        return PixelSize{width, height};
    }

    // With activeOnly false the server also lists inactive monitors, which the cleanup and the
    // existence check need. A failed query looks the same as having no monitors.
    std::vector<Monitor> monitors(bool activeOnly) const {
        int count = 0;
        MonitorsPtr list(XRRGetMonitors(display.get(), root, activeOnly ? True : False, &count));
        std::vector<Monitor> result;
        if (!list) return result;
        for (int i = 0; i < count; ++i) {
            const auto& m = list.get()[i];
            result.push_back(Monitor{m.name, Rect{m.x, m.y, m.width, m.height}, m.noutput});
        }
        return result;
    }

    std::string atomName(Atom atom) const {
        std::unique_ptr<char, XFreer> text(XGetAtomName(display.get(), atom));
        return text ? std::string(text.get()) : std::string();
    }

    bool setFramebufferSize(PixelSize size) {
        // Scaled from the starting sizes, not the current ones, so rounding does not build up over
        // repeated changes.
        const auto mm = scaledMillimeters(original, originalMillimeters, size);
        ErrorTrap trap(display.get());
        XRRSetScreenSize(display.get(), root, static_cast<int>(size.width), static_cast<int>(size.height),
                         static_cast<int>(mm.width), static_cast<int>(mm.height));
        return trap.finish();
    }

    bool deleteMonitor(Atom name) {
        ErrorTrap trap(display.get());
        XRRDeleteMonitor(display.get(), root, name);
        return trap.finish();
    }

    bool hasMonitor(Atom name) const {
        const auto all = monitors(false);
        return std::any_of(all.begin(), all.end(), [&](const Monitor& m) { return m.name == name; });
    }

    // Shrinks the framebuffer back when it is still the size we grew it to;
    // a size someone else has set since is left alone.
    void restoreFramebuffer() {
        if (!grownTo) return;
        const auto current = framebufferSize();
        // If we grew to 3840x1080 and the size is now 2560x1440, somebody else chose it and
        // nothing is changed.
        if (current == *grownTo) {
            std::vector<Rect> remaining;
            for (const auto& monitor : monitors(true)) {
                // Only monitors with outputs count for the target size.
                if (monitor.outputs > 0) remaining.push_back(monitor.rect);
            }
            const auto target = restoredFramebufferSize(original, remaining);
            if (target != current) setFramebufferSize(target);
        }
        grownTo.reset();
    }
};

std::unique_ptr<RandrDisplayBackend> RandrDisplayBackend::open(const char* displayName) {
    DisplayPtr display(XOpenDisplay(displayName));
    if (!display) return nullptr;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    // Versions 1.5, 1.6 and 2.0 pass, 1.4 and 0.9 do not. An early return closes the connection
    // through DisplayPtr.
    if (!XRRQueryExtension(display.get(), &eventBase, &errorBase) || !XRRQueryVersion(display.get(), &major, &minor) ||
        major < 1 || (major == 1 && minor < 5)) {
        return nullptr;
    }
    XSetIOErrorHandler(onConnectionLost);
    auto impl = std::make_unique<Impl>();
    const int screen = DefaultScreen(display.get());
    impl->root = RootWindow(display.get(), screen);
    impl->original = PixelSize{DisplayWidth(display.get(), screen), DisplayHeight(display.get(), screen)};
    impl->originalMillimeters =
        PixelSize{DisplayWidthMM(display.get(), screen), DisplayHeightMM(display.get(), screen)};
    int minWidth = 0, minHeight = 0, maxWidth = 0, maxHeight = 0;
    // When the range is unknown, the starting size serves as the maximum.
    if (!XRRGetScreenSizeRange(display.get(), impl->root, &minWidth, &minHeight, &maxWidth, &maxHeight)) {
        maxWidth = static_cast<int>(impl->original.width);
        maxHeight = static_cast<int>(impl->original.height);
    }
    impl->maximum = PixelSize{maxWidth, maxHeight};
    impl->display = std::move(display);
    // Replaces the Xlib figures with the server's answer. It must follow the move above, because
    // framebufferSize uses impl->display; on failure it returns the figures already stored.
    impl->original = impl->framebufferSize();
    return std::unique_ptr<RandrDisplayBackend>(new RandrDisplayBackend(std::move(impl)));
}

RandrDisplayBackend::RandrDisplayBackend(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Runs while impl_ still holds the connection; the display is closed afterwards, when impl_ is
// destroyed.
RandrDisplayBackend::~RandrDisplayBackend() { removeVirtualDisplays(); }

std::vector<std::string> RandrDisplayBackend::removeStaleVirtualDisplays() {
    std::vector<std::string> removed;
    for (const auto& monitor : impl_->monitors(false)) {
        // Both tests must hold, no outputs and our name prefix, so that real monitors and those of
        // other programs are kept.
        if (monitor.outputs != 0) continue;
        auto name = impl_->atomName(monitor.name);
        if (!name.starts_with(virtualDisplayNamePrefix)) continue;
        if (impl_->deleteMonitor(monitor.name)) removed.push_back(std::move(name));
    }
    return removed;
}

std::optional<std::uint32_t> RandrDisplayBackend::createVirtualDisplay(std::int64_t width, std::int64_t height,
                                                                       const std::string& name, std::int64_t) {
    auto& impl = *impl_;
    std::vector<Rect> rects;
    for (const auto& monitor : impl.monitors(true)) rects.push_back(monitor.rect);
    const auto before = impl.framebufferSize();
    const auto placement = placeVirtualDisplay(rects, before, impl.maximum, width, height);
    if (!placement) return std::nullopt;

    // Suppose the first display grew the framebuffer to 3840x1080 and the second fails after
    // growing it to 5760x1080. Going back to 3840x1080 must also bring back this value, or the
    // first growth would not be undone at the end.
    const auto previouslyGrown = impl.grownTo;
    const bool grows = placement->framebuffer != before;
    if (grows) {
        if (!impl.setFramebufferSize(placement->framebuffer)) return std::nullopt;
        impl.grownTo = placement->framebuffer;
    }

    const Atom atom = XInternAtom(impl.display.get(), name.c_str(), False);
    bool made = false;
    // Atom can be wider than 32 bits, while the identifier handed out is 32 bits; a larger atom
    // would be cut short.
    if (atom != 0 && atom <= 0xFFFFFFFFu) {
        MonitorsPtr monitor(XRRAllocateMonitor(impl.display.get(), 0));
        if (monitor) {
            monitor->name = atom;
            monitor->primary = False;
            monitor->automatic = False;
            monitor->x = static_cast<int>(placement->monitor.x);
            monitor->y = static_cast<int>(placement->monitor.y);
            monitor->width = static_cast<int>(width);
            monitor->height = static_cast<int>(height);
            monitor->mwidth = static_cast<int>(physicalMillimeters(width));
            monitor->mheight = static_cast<int>(physicalMillimeters(height));
            ErrorTrap trap(impl.display.get());
            XRRSetMonitor(impl.display.get(), impl.root, monitor.get());
            // The absence of an error is not taken as proof: the monitor must also show up in the
            // server's list.
            made = trap.finish() && impl.hasMonitor(atom);
        }
    }
    if (!made) {
        // If the size cannot be put back, grownTo keeps the new size, so that
        // removeVirtualDisplays can try again.
        if (grows && impl.framebufferSize() == placement->framebuffer && impl.setFramebufferSize(before)) {
            impl.grownTo = previouslyGrown;
        }
        return std::nullopt;
    }
    // Equal names intern to the same atom, so a reused name must not be listed twice.
    if (std::find(impl.created.begin(), impl.created.end(), atom) == impl.created.end()) impl.created.push_back(atom);
    return static_cast<std::uint32_t>(atom);
}

void RandrDisplayBackend::removeVirtualDisplays() {
    auto& impl = *impl_;
    if (impl.created.empty() && !impl.grownTo) return;
    // From here a lost connection ends the process with status 0, since the server going away
    // during cleanup is part of a normal stop.
    connectionLostStatus = 0;
    for (const Atom atom : impl.created) impl.deleteMonitor(atom);
    impl.created.clear();
    // Comes after the deletions, so the framebuffer does not shrink under monitors that are about
    // to go. It clears grownTo, so a second call returns at the top.
    impl.restoreFramebuffer();
    XSync(impl.display.get(), False);
    connectionLostStatus = 1;
}

}  // namespace Ghostpane
