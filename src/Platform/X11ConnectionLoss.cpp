#include "Platform/X11ConnectionLoss.h"

#include <X11/Xlib.h>

#include <mutex>

namespace Platform {
namespace {

// Returning hands the failure to the display's exit handler: the one set
// below for watched displays, Xlib's own (which exits) for the others.
int returnToExitHandler(Display*) {
    return 0;
}

void markLost(Display*, void* lost) {
    static_cast<std::atomic<bool>*>(lost)->store(true);
}

}  // namespace

void watchConnectionLoss(Display* display, std::atomic<bool>* lost) {
    static std::once_flag once;
    std::call_once(once, [] { XSetIOErrorHandler(returnToExitHandler); });
    XSetIOErrorExitHandler(display, markLost, lost);
}

}  // namespace Platform
