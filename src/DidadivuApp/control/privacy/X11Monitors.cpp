/*
 * Copies the RandR monitor list into plain values, looks one up by its name atom, and defines a
 * monitor anew with a chosen primary flag. The copies own their output lists, so callers can keep
 * them and later hand one back to replaceX11Monitor(). Server errors are trapped here and show up
 * as an empty list or as false.
 */
#include "DidadivuApp/control/privacy/X11Monitors.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <memory>

#include "Platform/X11ErrorTrap.h"

namespace DidadivuApp::Privacy {
namespace {

struct MonitorListDeleter {
    void operator()(XRRMonitorInfo* monitors) const {
        if (monitors) XRRFreeMonitors(monitors);
    }
};

}  // namespace

std::vector<X11Monitor> readX11Monitors(Display* display, unsigned long root, bool activeOnly) {
    Platform::X11ErrorTrap trap(display);
    int count = 0;
    std::unique_ptr<XRRMonitorInfo, MonitorListDeleter> list(
        XRRGetMonitors(display, root, activeOnly ? True : False, &count));
    // XRRGetMonitors waits for its reply, so an error for it has already arrived and the trap
    // needs no extra round trip.
    if (!list || count <= 0 || trap.checkWithoutSync()) return {};
    std::vector<X11Monitor> result;
    for (int i = 0; i < count; ++i) {
        const XRRMonitorInfo& m = list.get()[i];
        if (m.name == 0) continue;
        if (activeOnly && (m.width <= 0 || m.height <= 0)) continue;
        X11Monitor monitor;
        monitor.displayID = static_cast<std::uint32_t>(m.name);
        monitor.bounds = Platform::DisplayRect{m.x, m.y, m.width, m.height};
        monitor.widthMillimeters = m.mwidth;
        monitor.heightMillimeters = m.mheight;
        // The outputs lie in memory that is freed with the list, so they are copied; a negative
        // count is taken as none.
        monitor.outputs.assign(m.outputs, m.outputs + std::max(m.noutput, 0));
        monitor.isPrimary = m.primary != 0;
        result.push_back(std::move(monitor));
    }
    return result;
}

std::optional<X11Monitor> findX11Monitor(const std::vector<X11Monitor>& monitors, std::uint32_t displayID) {
    for (const X11Monitor& monitor : monitors) {
        if (monitor.displayID == displayID) return monitor;
    }
    return std::nullopt;
}

bool replaceX11Monitor(Display* display, unsigned long root, const X11Monitor& monitor, bool primary) {
    // The allocation reserves room for this many outputs and records their number, so only the ids
    // are filled in below.
    std::unique_ptr<XRRMonitorInfo, MonitorListDeleter> info(
        XRRAllocateMonitor(display, static_cast<int>(monitor.outputs.size())));
    if (!info) return false;
    info->name = monitor.displayID;
    info->primary = primary ? True : False;
    info->automatic = False;
    info->x = monitor.bounds.x;
    info->y = monitor.bounds.y;
    info->width = monitor.bounds.width;
    info->height = monitor.bounds.height;
    info->mwidth = monitor.widthMillimeters;
    info->mheight = monitor.heightMillimeters;
    for (std::size_t i = 0; i < monitor.outputs.size(); ++i) info->outputs[i] = monitor.outputs[i];
    // One trap spans both requests: an error from either the delete or the set makes the result
    // false.
    Platform::X11ErrorTrap trap(display);
    XRRDeleteMonitor(display, root, monitor.displayID);
    XRRSetMonitor(display, root, info.get());
    return !trap.check();
}

}  // namespace DidadivuApp::Privacy
