#include "Platform/X11ConnectionLoss.h"

#include <X11/Xlib.h>

#include <mutex>

namespace Platform {
namespace {

std::mutex handlerMutex;
std::function<void(const std::string&)>& handlerSlot() {
    static std::function<void(const std::string&)> handler;
    return handler;
}

// Returning hands the failure to the display's exit handler: the watcher
// for our connections, Xlib's own (which exits) for any other.
int returnToExitHandler(Display*) { return 0; }

}  // namespace

void X11ConnectionLoss::setHandler(std::function<void(const std::string& displayName)> handler) {
    std::lock_guard lock(handlerMutex);
    handlerSlot() = std::move(handler);
}

void X11ConnectionLoss::install() {
    static std::once_flag once;
    std::call_once(once, [] { XSetIOErrorHandler(returnToExitHandler); });
}

void X11ConnectionLoss::watch(Display* display, void (*report)(Display*, void*), void* context) {
    XSetIOErrorExitHandler(display, report, context);
}

void X11ConnectionLoss::notify(const std::string& displayName) {
    std::function<void(const std::string&)> handler;
    {
        std::lock_guard lock(handlerMutex);
        handler = handlerSlot();
    }
    if (handler) handler(displayName);
}

}  // namespace Platform
