/*
 * Lists the monitors of an X server, asking the server afresh on each call. The constructor opens
 * the connection and refuses a server older than RandR 1.5, the version that brought monitor
 * objects, so displays() can use XRRGetMonitors without testing again. The mutex keeps the
 * requests and the error trap of one call from mixing with those of another thread.
 */
#include "Platform/RandrDisplaySource.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <memory>

#include "Platform/X11ErrorTrap.h"

namespace Platform {
namespace {

// The monitors come as one block, so a single call frees them all.
struct MonitorListDeleter {
    void operator()(XRRMonitorInfo* monitors) const {
        if (monitors) XRRFreeMonitors(monitors);
    }
};

// Empty when the server gives no name for the atom.
std::string atomName(Display* display, Atom atom) {
    XFreePtr<char> name(XGetAtomName(display, atom));
    return name ? std::string(name.get()) : std::string();
}

}  // namespace

RandrDisplaySource::RandrDisplaySource(const std::string& displayName) : connection_(X11Connection::open(displayName)) {
    Display* display = connection_.display();
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    if (!XRRQueryExtension(display, &eventBase, &errorBase) || !XRRQueryVersion(display, &major, &minor)) {
        throw X11ConnectionError(X11ConnectionError::Kind::extensionMissing, "RANDR");
    }
    // The minor number counts only for major 1: 1.4 is refused, 1.5 and 2.0 pass.
    if (major < 1 || (major == 1 && minor < 5)) {
        throw X11ConnectionError(X11ConnectionError::Kind::extensionMissing,
                                 "RANDR 1.5 (server has " + std::to_string(major) + "." + std::to_string(minor) + ")");
    }
}

std::vector<DisplayInfo> RandrDisplaySource::displays() {
    std::lock_guard lock(mutex_);
    Display* display = connection_.display();
    X11ErrorTrap trap(display);
    int count = 0;
    // True asks for active monitors only.
    std::unique_ptr<XRRMonitorInfo, MonitorListDeleter> monitors(
        XRRGetMonitors(display, connection_.root(), True, &count));
    if (!monitors || count <= 0 || trap.checkWithoutSync()) return {};

    std::vector<DisplayInfo> result;
    result.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const XRRMonitorInfo& m = monitors.get()[i];
        if (m.name == 0 || m.width <= 0 || m.height <= 0) continue;
        DisplayInfo info;
        info.displayID = static_cast<std::uint32_t>(m.name);
        info.name = atomName(display, m.name);
        info.bounds = DisplayRect{m.x, m.y, m.width, m.height};
        info.isPrimary = m.primary != 0;
        result.push_back(std::move(info));
    }
    // The outcome is ignored: a failed name lookup does not discard the list.
    trap.checkWithoutSync();
    // Sorting by identifier makes the result independent of the server's order.
    std::sort(result.begin(), result.end(),
              [](const DisplayInfo& a, const DisplayInfo& b) { return a.displayID < b.displayID; });
    return result;
}

}  // namespace Platform
