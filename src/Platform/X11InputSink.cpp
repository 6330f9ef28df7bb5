/*
 * Injects pointer, button and key events through XTest and answers where the pointer and main
 * screen are. The connection opens on first use and is reopened after a loss, at a limited rate.
 * Keysyms are looked up in a cached copy of the keyboard map; one that no key carries is put on an
 * empty keycode, a spare, which is emptied again once idle. Key and pointer events stay in Xlib's
 * buffer until flush or another call that writes it out, and flush also returns idle spares.
 */
#include "Platform/X11InputSink.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <vector>

#include "Platform/X11Connection.h"
#include "Platform/X11WatchedConnection.h"

namespace Platform {
namespace {

using Support::Clock;

// One keycode borrowed from the empty part of the keyboard map. It goes from free to carrying a
// keysym in acquireSpare and back to free in restoreIdle; while down is set, neither of them will
// remap it.
struct SpareKey {
    KeyCode code = 0;
    KeySym keysym = NoSymbol;  // NoSymbol: free, the code's empty mapping is in place
    Clock::TimePoint lastUse{};
    bool down = false;
};

struct MonitorsDeleter {
    void operator()(XRRMonitorInfo* monitors) const {
        if (monitors) XRRFreeMonitors(monitors);
    }
};

}  // namespace

struct X11InputSink::Impl {
    std::string displayName;
    std::shared_ptr<Clock> clock;

    std::unique_ptr<X11WatchedConnection> connection;
    bool xtest = false;
    bool monitors = false;  // RandR 1.5 monitor list available
    // Time of the latest attempt, successful or not. A connection lost soon after opening
    // therefore also waits out reopenInterval.
    std::optional<Clock::TimePoint> lastOpenAttempt;

    int minKeycode = 0;
    int maxKeycode = 0;
    int perKeycode = 0;
    // A flat table with perKeycode entries for each code from minKeycode to maxKeycode; symbolAt
    // does the indexing.
    std::vector<KeySym> keymap;
    bool keymapStale = true;
    std::vector<SpareKey> spares;
    // Set when events on a spare code were sent and the server may not have handled them yet; the
    // code must not be emptied before a sync.
    bool needsSync = false;

    // Returns the live display, opening one if needed, or null when opening fails or was tried too
    // recently. Everything read from the old server is dropped on a loss, because keycodes and
    // spares mean nothing on a new one.
    Display* display() {
        if (connection && !connection->isLost()) return connection->display();
        if (connection) {
            // The server went away: start afresh with the next connection.
            connection.reset();
            spares.clear();
            keymap.clear();
            keymapStale = true;
        }
        const Clock::TimePoint now = clock->now();
        if (lastOpenAttempt && now - *lastOpenAttempt < reopenInterval) return nullptr;
        // Noted before the attempt, so a failing open also holds back the next one.
        lastOpenAttempt = now;
        try {
            connection = X11WatchedConnection::open(displayName);
        } catch (const X11ConnectionError&) {
            return nullptr;
        }
        Display* dpy = connection->display();
        int eventBase = 0, errorBase = 0, major = 0, minor = 0;
        xtest = XTestQueryExtension(dpy, &eventBase, &errorBase, &major, &minor) == True;
        // Keep injecting while another client holds a server grab.
        if (xtest) XTestGrabControl(dpy, True);
        int randrMajor = 0, randrMinor = 0;
        // Version 1.4 gives false, 1.5 and 2.0 give true. The query must succeed first, or the
        // version numbers stay 0.
        monitors = XRRQueryExtension(dpy, &eventBase, &errorBase) && XRRQueryVersion(dpy, &randrMajor, &randrMinor) &&
                   (randrMajor > 1 || (randrMajor == 1 && randrMinor >= 5));
        keymapStale = true;
        spares.clear();
        return dpy;
    }

    Display* injectionDisplay() {
        Display* dpy = display();
        return dpy && xtest ? dpy : nullptr;
    }

    // Reads pending events: only MappingNotify matters, it makes the cached
    // keyboard map stale.
    void drainEvents(Display* dpy) {
        while (XPending(dpy) > 0) {
            XEvent event;
            XNextEvent(dpy, &event);
            if (event.type == MappingNotify) {
                // Updates Xlib's own cached map; keymapStale covers the separate copy kept here.
                XRefreshKeyboardMapping(&event.xmapping);
                if (event.xmapping.request == MappingKeyboard) keymapStale = true;
            }
        }
    }

    KeySym symbolAt(int code, int index) const {
        // Codes outside the range and columns beyond the width read as NoSymbol. With minKeycode 8
        // and perKeycode 7, code 10 at index 1 is entry (10 - 8) * 7 + 1 = 15.
        if (code < minKeycode || code > maxKeycode || index >= perKeycode) return NoSymbol;
        return keymap[static_cast<std::size_t>((code - minKeycode) * perKeycode + index)];
    }

    bool codeIsEmpty(int code) const {
        for (int i = 0; i < perKeycode; ++i) {
            if (symbolAt(code, i) != NoSymbol) return false;
        }
        return true;
    }

    // Brings the keymap and the list of spares up to date. Events are drained first, since a
    // waiting MappingNotify is what marks the map stale. The list may shrink or grow here, so
    // SpareKey pointers must not be kept across a call.
    void loadKeymap(Display* dpy) {
        drainEvents(dpy);
        if (!keymapStale) return;
        keymapStale = false;
        XDisplayKeycodes(dpy, &minKeycode, &maxKeycode);
        int per = 0;
        XFreePtr<KeySym> syms(
            XGetKeyboardMapping(dpy, static_cast<KeyCode>(minKeycode), maxKeycode - minKeycode + 1, &per));
        if (!syms || per <= 0) {
            // With perKeycode 0 symbolAt answers NoSymbol for every code, so findKey finds
            // nothing, and without spares pressKey and typeKeysym return false.
            keymap.clear();
            perKeycode = 0;
            spares.clear();
            return;
        }
        perKeycode = per;
        keymap.assign(syms.get(), syms.get() + static_cast<std::size_t>(per) * (maxKeycode - minKeycode + 1));
        // Keep our spare codes that still carry what we put there (or are
        // empty again); codes someone else has taken are no longer spare.
        std::erase_if(spares, [this](const SpareKey& spare) {
            if (codeIsEmpty(spare.code)) return false;
            return spare.keysym == NoSymbol || symbolAt(spare.code, 0) != spare.keysym;
        });
        for (SpareKey& spare : spares) {
            // A held spare keeps its keysym even if its code was emptied, so that the release can
            // still find it through spareCarrying.
            if (codeIsEmpty(spare.code) && !spare.down) spare.keysym = NoSymbol;
        }
        for (int code = minKeycode; code <= maxKeycode; ++code) {
            if (!codeIsEmpty(code)) continue;
            const bool known =
                std::any_of(spares.begin(), spares.end(), [code](const SpareKey& s) { return s.code == code; });
            if (!known) spares.push_back(SpareKey{static_cast<KeyCode>(code)});
        }
    }

    // Puts the keysym in the first two columns, so the code gives the same symbol with or without
    // Shift; NoSymbol empties it. The cached row is changed at once, so lookups are right before
    // the server's MappingNotify arrives. Needs a loaded keymap.
    void setMapping(Display* dpy, KeyCode code, KeySym keysym) {
        KeySym syms[2] = {keysym, keysym};
        XChangeKeyboardMapping(dpy, code, keysym == NoSymbol ? 1 : 2, syms, 1);
        for (int i = 0; i < perKeycode; ++i) {
            keymap[static_cast<std::size_t>((code - minKeycode) * perKeycode + i)] = (i < 2 ? keysym : NoSymbol);
        }
    }

    // The keysym must not be NoSymbol, which would match a free spare; both callers reject it
    // beforehand.
    SpareKey* spareCarrying(KeySym keysym) {
        for (SpareKey& spare : spares) {
            if (spare.keysym == keysym) return &spare;
        }
        return nullptr;
    }

    // A spare code carrying `keysym`: a free one, else the one idle longest.
    SpareKey* acquireSpare(Display* dpy, KeySym keysym) {
        SpareKey* chosen = nullptr;
        for (SpareKey& spare : spares) {
            if (spare.down) continue;
            if (spare.keysym == NoSymbol) {
                chosen = &spare;
                break;
            }
            // Among spares last used at 3 s and 1 s, the one from 1 s is taken. If all are held
            // down, nothing is chosen and the caller gets null.
            if (!chosen || spare.lastUse < chosen->lastUse) chosen = &spare;
        }
        if (!chosen) return nullptr;
        if (chosen->keysym != NoSymbol) {
            // Reusing a code: make sure its last key events have been delivered.
            XSync(dpy, False);
        }
        setMapping(dpy, chosen->code, keysym);
        chosen->keysym = keysym;
        return chosen;
    }

    // The code and level that carry `keysym` in group 1 (level 0 preferred).
    std::optional<std::pair<KeyCode, int>> findKey(KeySym keysym) const {
        // The level is the outer loop, so an unshifted match on any key wins: a keysym at level 1
        // of code 10 and level 0 of code 50 gives code 50, level 0.
        for (int index = 0; index < std::min(perKeycode, 2); ++index) {
            for (int code = minKeycode; code <= maxKeycode; ++code) {
                if (symbolAt(code, index) == keysym) return std::pair{static_cast<KeyCode>(code), index};
            }
        }
        return std::nullopt;
    }

    // Empties spares that are up and have been idle for spareKeyHold, or every one that is up when
    // all is set.
    void restoreIdle(Display* dpy, bool all) {
        const Clock::TimePoint now = clock->now();
        bool changed = false;
        for (SpareKey& spare : spares) {
            if (spare.keysym == NoSymbol || spare.down) continue;
            if (!all && now - spare.lastUse < spareKeyHold) continue;
            // One round trip before the first remapping is enough for the whole loop, as no key
            // events are sent in between.
            if (!changed && needsSync) {
                XSync(dpy, False);
                needsSync = false;
            }
            setMapping(dpy, spare.code, NoSymbol);
            spare.keysym = NoSymbol;
            changed = true;
        }
        if (changed) XFlush(dpy);
    }
};

X11InputSink::X11InputSink(std::string displayName, std::shared_ptr<Support::Clock> clock)
    : impl_(std::make_unique<Impl>()) {
    impl_->displayName = std::move(displayName);
    impl_->clock = std::move(clock);
}

// The order matters: held spares are released first, since restoreIdle skips those that are down,
// and the sync lets the server handle the releases before the codes are emptied. The last sync
// gets the emptied mappings processed before the connection closes.
X11InputSink::~X11InputSink() {
    if (!impl_->connection || impl_->connection->isLost()) return;
    Display* dpy = impl_->connection->display();
    for (SpareKey& spare : impl_->spares) {
        if (spare.down) {
            XTestFakeKeyEvent(dpy, spare.code, False, CurrentTime);
            spare.down = false;
        }
    }
    XSync(dpy, False);
    impl_->needsSync = false;
    impl_->restoreIdle(dpy, true);
    XSync(dpy, False);
}

// May open the connection as a side effect.
bool X11InputSink::isInjectionAvailable() { return impl_->injectionDisplay() != nullptr; }

std::optional<DisplayFrame> X11InputSink::mainScreenFrame() {
    Display* dpy = impl_->display();
    if (!dpy) return std::nullopt;
    if (impl_->monitors) {
        int count = 0;
        // The active monitors are asked for, and the first in the list stands in when none is
        // marked primary. Without RandR 1.5 or with an empty list, the frame is the whole X screen
        // from 0, 0.
        std::unique_ptr<XRRMonitorInfo, MonitorsDeleter> list(
            XRRGetMonitors(dpy, DefaultRootWindow(dpy), True, &count));
        if (list && count > 0) {
            const XRRMonitorInfo* chosen = &list.get()[0];
            for (int i = 0; i < count; ++i) {
                if (list.get()[i].primary) {
                    chosen = &list.get()[i];
                    break;
                }
            }
            return DisplayFrame{double(chosen->x), double(chosen->y), double(chosen->width), double(chosen->height)};
        }
    }
    const int screen = DefaultScreen(dpy);
    return DisplayFrame{0, 0, double(DisplayWidth(dpy, screen)), double(DisplayHeight(dpy, screen))};
}

std::optional<ScreenPoint> X11InputSink::pointerPosition() {
    Display* dpy = impl_->display();
    if (!dpy) return std::nullopt;
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, winX = 0, winY = 0;
    unsigned int mask = 0;
    XQueryPointer(dpy, DefaultRootWindow(dpy), &root, &child, &rootX, &rootY, &winX, &winY, &mask);
    // The call returns nothing useful on a lost connection; a root still at its initial 0 means
    // that no answer was filled in.
    if (impl_->connection->isLost() || root == 0) return std::nullopt;
    return ScreenPoint{double(rootX), double(rootY)};
}

void X11InputSink::movePointer(std::int32_t x, std::int32_t y) {
    // Screen -1 means the screen the pointer is on.
    if (Display* dpy = impl_->injectionDisplay()) XTestFakeMotionEvent(dpy, -1, x, y, CurrentTime);
}

void X11InputSink::pressButton(unsigned button, bool down) {
    if (Display* dpy = impl_->injectionDisplay()) XTestFakeButtonEvent(dpy, button, down ? True : False, CurrentTime);
}

// Presses or releases one key and leaves modifiers to the caller: the level found by findKey is
// dropped. Spares are searched first, so a release goes to the code that was pressed. A release of
// a keysym on no key returns false, as mapping a spare for it would serve no purpose.
bool X11InputSink::pressKey(KeySymbol keysym, bool down) {
    Display* dpy = impl_->injectionDisplay();
    if (!dpy || keysym == NoSymbol) return false;
    impl_->loadKeymap(dpy);
    KeyCode code = 0;
    SpareKey* spare = impl_->spareCarrying(keysym);
    if (!spare) {
        if (auto found = impl_->findKey(keysym)) {
            code = found->first;
        } else if (down) {
            spare = impl_->acquireSpare(dpy, keysym);
            if (!spare) return false;
        } else {
            return false;
        }
    }
    if (spare) {
        code = spare->code;
        spare->down = down;
        spare->lastUse = impl_->clock->now();
        // Makes the next flush or restoreIdle wait for the server before this code can be emptied.
        impl_->needsSync = true;
    }
    XTestFakeKeyEvent(dpy, code, down ? True : False, CurrentTime);
    return true;
}

// Types a keysym as a full press and release, trying a plain key, then a key with Shift, then a
// spare.
bool X11InputSink::typeKeysym(KeySymbol keysym) {
    Display* dpy = impl_->injectionDisplay();
    if (!dpy || keysym == NoSymbol) return false;
    impl_->loadKeymap(dpy);
    // setMapping writes spares into the keymap too, so findKey would match them as ordinary keys.
    // Asking the spares first keeps lastUse and needsSync up to date for them.
    if (!impl_->spareCarrying(keysym)) {
        if (auto found = impl_->findKey(keysym)) {
            const auto [code, level] = *found;
            if (level == 0) {
                XTestFakeKeyEvent(dpy, code, True, CurrentTime);
                XTestFakeKeyEvent(dpy, code, False, CurrentTime);
                return true;
            }
            // A level 1 symbol needs four events: Shift down, key down, key up, Shift up. If no
            // key has Shift_L at level 0, control falls through to the spare path.
            if (auto shift = impl_->findKey(XK_Shift_L); shift && shift->second == 0) {
                const KeyCode shiftCode = shift->first;
                XTestFakeKeyEvent(dpy, shiftCode, True, CurrentTime);
                XTestFakeKeyEvent(dpy, code, True, CurrentTime);
                XTestFakeKeyEvent(dpy, code, False, CurrentTime);
                XTestFakeKeyEvent(dpy, shiftCode, False, CurrentTime);
                return true;
            }
        }
    }
    SpareKey* spare = impl_->spareCarrying(keysym);
    if (!spare) spare = impl_->acquireSpare(dpy, keysym);
    if (!spare) return false;
    XTestFakeKeyEvent(dpy, spare->code, True, CurrentTime);
    XTestFakeKeyEvent(dpy, spare->code, False, CurrentTime);
    // down stays false because the key is already up again; lastUse alone protects the code until
    // spareKeyHold has passed.
    spare->lastUse = impl_->clock->now();
    impl_->needsSync = true;
    return true;
}

// Sends what is buffered but does not open a connection. After the XSync needsSync is false, so
// restoreIdle below makes no second round trip.
void X11InputSink::flush() {
    if (!impl_->connection || impl_->connection->isLost()) return;
    Display* dpy = impl_->connection->display();
    if (impl_->needsSync) {
        // The server has handled the key events on spare codes once this returns.
        XSync(dpy, False);
        impl_->needsSync = false;
    } else {
        XFlush(dpy);
    }
    impl_->restoreIdle(dpy, false);
}

// Returns idle spares when no more input comes to trigger a flush; restoreIdle itself syncs if
// events on spares are still outstanding.
void X11InputSink::restoreIdleSpareKeys() {
    if (!impl_->connection || impl_->connection->isLost()) return;
    impl_->restoreIdle(impl_->connection->display(), false);
}

// Counts spares that carry a keysym, whether held or only waiting to be emptied.
std::size_t X11InputSink::spareKeysInUse() const {
    return static_cast<std::size_t>(std::count_if(impl_->spares.begin(), impl_->spares.end(),
                                                  [](const SpareKey& s) { return s.keysym != NoSymbol; }));
}

}  // namespace Platform
