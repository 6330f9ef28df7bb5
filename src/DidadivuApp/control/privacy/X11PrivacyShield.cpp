/*
 * Hides the physical monitors by joining three helpers on one lazily opened X connection: one
 * moves the primary flag, one moves windows and one covers areas. apply() reads the monitors once,
 * splits them into virtual and physical, and runs the helpers in that order; restore() undoes
 * their work, covers first. Events on the connection, handled from a socket notifier and at the
 * end of both calls, keep the covers on top.
 */
#include "DidadivuApp/control/privacy/X11PrivacyShield.h"

#include <QSocketNotifier>

#include <X11/Xlib.h>
#include <unistd.h>

#include <algorithm>

namespace DidadivuApp::Privacy {

X11PrivacyShield::X11PrivacyShield(std::string displayName) : displayName_(std::move(displayName)) {}

X11PrivacyShield::~X11PrivacyShield() {
    restore();
    notifier_.reset();
}

bool X11PrivacyShield::ensureConnection() {
    if (connection_) return true;
    try {
        connection_.emplace(Platform::X11Connection::open(displayName_));
    } catch (const Platform::X11ConnectionError&) {
        return false;
    }
    Display* display = connection_->display();
    // Other windows appearing or changing their stacking are reported here.
    XSelectInput(display, connection_->root(), SubstructureNotifyMask);
    XFlush(display);
    notifier_ = std::make_unique<QSocketNotifier>(ConnectionNumber(display), QSocketNotifier::Read);
    // The notifier is also the context object, so the connection to this lambda ends with it.
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { processPendingEvents(); });
    return true;
}

PrivacyShield::ApplyResult X11PrivacyShield::apply(const std::vector<std::uint32_t>& virtualDisplayIDs,
                                                   bool moveExistingWindows) {
    ApplyResult result;
    if (!ensureConnection()) {
        // Nothing can be covered without the display.
        result.uncoveredMonitors = 1;
        return result;
    }
    Display* display = connection_->display();
    const unsigned long root = connection_->root();
    const std::vector<X11Monitor> monitors = readX11Monitors(display, root);
    std::vector<X11Monitor> virtuals;
    for (std::uint32_t id : virtualDisplayIDs) {
        if (auto monitor = findX11Monitor(monitors, id)) virtuals.push_back(*monitor);
    }
    std::vector<X11Monitor> physical;
    std::vector<std::uint32_t> physicalIDs;
    std::vector<Platform::DisplayRect> physicalAreas;
    // Whatever the caller did not list as virtual counts as physical: with monitors 1, 2 and 7 and
    // the list {7, 9}, 1 and 2 get covered, while 9 is unknown to the server and is left out of
    // virtuals.
    for (const X11Monitor& m : monitors) {
        if (std::find(virtualDisplayIDs.begin(), virtualDisplayIDs.end(), m.displayID) != virtualDisplayIDs.end()) {
            continue;
        }
        physical.push_back(m);
        physicalIDs.push_back(m.displayID);
        physicalAreas.push_back(m.bounds);
    }

    // An id of 0 makes promote() return at once, so without virtual displays the primary flag
    // stays where it is.
    primary_.promote(display, root, virtualDisplayIDs.empty() ? 0 : virtualDisplayIDs.front(), physicalIDs);
    if (moveExistingWindows) {
        const EwmhWindowMover::Result moved =
            windows_.moveToVirtualDisplays(display, root, physical, virtuals, static_cast<long>(::getpid()));
        result.moved = moved.moved;
        result.leftBehind = moved.leftBehind;
        result.windowManagerAvailable = moved.windowManagerAvailable;
    }
    // The covers come last, so they are mapped above windows that were just moved.
    result.uncoveredMonitors = covers_.cover(display, root, physicalAreas);
    XSync(display, False);
    // The sync may already have read events into Xlib's queue, where the socket notifier would not
    // see them, so they are handled here.
    processPendingEvents();
    return result;
}

void X11PrivacyShield::restore() {
    if (!connection_) return;
    Display* display = connection_->display();
    const unsigned long root = connection_->root();
    covers_.clear(display);
    primary_.restore(display, root);
    windows_.restore(display, root);
    XSync(display, False);
    processPendingEvents();
}

void X11PrivacyShield::processPendingEvents() {
    if (!connection_) return;
    Display* display = connection_->display();
    // Any number of foreign events leads to a single raise. Events of the covers themselves are
    // ignored, since raising them causes new ConfigureNotify events and would otherwise keep this
    // going forever.
    bool raise = false;
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        switch (event.type) {
        case MapNotify: raise = raise || !covers_.isCover(event.xmap.window); break;
        case ConfigureNotify: raise = raise || !covers_.isCover(event.xconfigure.window); break;
        default: break;
        }
    }
    if (raise) covers_.raise(display);
}

}  // namespace DidadivuApp::Privacy
