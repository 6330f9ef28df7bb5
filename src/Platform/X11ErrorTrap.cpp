/*
 * Records X protocol errors in one process-wide map keyed by display and guarded by a mutex.
 * Constructing a trap adds an empty entry, the handler fills it, check reads and empties it, and
 * the destructor removes it.
 */
#include "Platform/X11ErrorTrap.h"

#include <X11/Xlib.h>

#include <map>
#include <mutex>

namespace Platform {
namespace {

std::mutex& recordMutex() {
    static std::mutex mutex;
    return mutex;
}

// First error per display since its trap was armed; displays without an
// armed trap are not recorded.
std::map<Display*, std::optional<X11ErrorTrap::Error>>& records() {
    static std::map<Display*, std::optional<X11ErrorTrap::Error>> map;
    return map;
}

int recordError(Display* display, XErrorEvent* event) {
    std::lock_guard lock(recordMutex());
    auto it = records().find(display);
    // An entry that already holds an error is left alone: if codes 3 and then 8 arrive, check
    // reports 3.
    if (it != records().end() && !it->second) {
        it->second = X11ErrorTrap::Error{event->error_code, event->request_code, event->minor_code};
    }
    return 0;
}

}  // namespace

void X11ErrorTrap::installHandler() {
    static std::once_flag once;
    std::call_once(once, [] { XSetErrorHandler(recordError); });
}

X11ErrorTrap::X11ErrorTrap(Display* display) : display_(display) {
    installHandler();
    std::lock_guard lock(recordMutex());
    records()[display_] = std::nullopt;
}

X11ErrorTrap::~X11ErrorTrap() {
    std::lock_guard lock(recordMutex());
    records().erase(display_);
}

std::optional<X11ErrorTrap::Error> X11ErrorTrap::check() {
    // The lock is taken only after XSync, because Xlib may call recordError during it and that
    // locks the same non-recursive mutex.
    XSync(display_, False);
    return checkWithoutSync();
}

std::optional<X11ErrorTrap::Error> X11ErrorTrap::checkWithoutSync() {
    std::lock_guard lock(recordMutex());
    auto& slot = records()[display_];
    auto error = slot;
    slot.reset();
    return error;
}

}  // namespace Platform
