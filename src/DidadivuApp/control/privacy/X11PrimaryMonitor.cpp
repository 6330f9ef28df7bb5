#include "DidadivuApp/control/privacy/X11PrimaryMonitor.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>

#include "Platform/X11Connection.h"
#include "Platform/X11ErrorTrap.h"

namespace DidadivuApp::Privacy {
namespace {

std::string outputName(Display* display, Window root, RROutput output) {
    std::unique_ptr<XRRScreenResources, decltype(&XRRFreeScreenResources)> resources(
        XRRGetScreenResourcesCurrent(display, root), XRRFreeScreenResources);
    if (!resources) return {};
    std::unique_ptr<XRROutputInfo, decltype(&XRRFreeOutputInfo)> info(
        XRRGetOutputInfo(display, resources.get(), output), XRRFreeOutputInfo);
    return info && info->name ? std::string(info->name, static_cast<std::size_t>(info->nameLen)) : std::string();
}

std::string atomName(Display* display, Atom atom) {
    Platform::XFreePtr<char> name(XGetAtomName(display, atom));
    return name ? std::string(name.get()) : std::string();
}

// The server makes a monitor of its own for each active output that no
// client monitor claims, named after that output. Only monitors a client
// defined can be set again.
bool isServerMonitor(Display* display, Window root, const X11Monitor& monitor) {
    if (monitor.outputs.empty()) return false;
    return atomName(display, monitor.displayID) == outputName(display, root, monitor.outputs.front());
}

std::optional<std::uint32_t> mainDisplay(const std::vector<X11Monitor>& monitors) {
    std::vector<Platform::DisplayInfo> infos;
    for (const X11Monitor& m : monitors) infos.push_back({m.displayID, {}, m.bounds, m.isPrimary});
    std::sort(infos.begin(), infos.end(), [](const auto& a, const auto& b) { return a.displayID < b.displayID; });
    return Platform::mainDisplayID(infos);
}

}  // namespace

void X11PrimaryMonitor::promote(Display* display, unsigned long root, std::uint32_t displayID,
                                const std::vector<std::uint32_t>& physicalDisplayIDs) {
    if (saved_ || displayID == 0 || physicalDisplayIDs.empty()) return;
    const std::vector<X11Monitor> monitors = readX11Monitors(display, root);
    const std::optional<X11Monitor> target = findX11Monitor(monitors, displayID);
    if (!target || target->bounds.width < 1 || mainDisplay(monitors) == displayID) return;

    Saved saved;
    saved.promoted = displayID;
    {
        Platform::X11ErrorTrap trap(display);
        saved.primaryOutput = XRRGetOutputPrimary(display, root);
        if (trap.checkWithoutSync()) saved.primaryOutput = 0;
    }
    for (const X11Monitor& m : monitors) {
        if (m.isPrimary && m.displayID != displayID && !isServerMonitor(display, root, m)) {
            saved.primaryMonitor = m;
            break;
        }
    }
    // A client monitor marked primary does not take the flag from the
    // primary output: the output is cleared so that only one is left.
    if (saved.primaryOutput != 0) {
        Platform::X11ErrorTrap trap(display);
        XRRSetOutputPrimary(display, root, None);
        trap.check();
    }
    replaceX11Monitor(display, root, *target, true);
    saved_ = std::move(saved);
}

void X11PrimaryMonitor::restore(Display* display, unsigned long root) {
    if (!saved_) return;
    const Saved saved = std::move(*saved_);
    saved_.reset();
    const std::vector<X11Monitor> monitors = readX11Monitors(display, root, false);
    if (const auto promoted = findX11Monitor(monitors, saved.promoted); promoted && promoted->isPrimary) {
        replaceX11Monitor(display, root, *promoted, false);
    }
    if (saved.primaryMonitor) {
        // Its current geometry and outputs, with the flag it had.
        if (const auto current = findX11Monitor(monitors, saved.primaryMonitor->displayID)) {
            replaceX11Monitor(display, root, *current, true);
        }
    }
    if (saved.primaryOutput != 0) {
        Platform::X11ErrorTrap trap(display);  // the output may be gone
        XRRSetOutputPrimary(display, root, saved.primaryOutput);
        trap.check();
    }
}

}  // namespace DidadivuApp::Privacy
