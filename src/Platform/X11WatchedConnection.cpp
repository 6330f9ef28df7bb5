#include "Platform/X11WatchedConnection.h"

#include <X11/Xlib.h>

#include <cstdlib>
#include <mutex>

#include "Platform/X11Connection.h"
#include "Platform/X11ErrorTrap.h"

namespace Platform {
namespace {

// Returning hands the failure to the display's exit handler: markLost for
// watched displays, Xlib's own (which exits) for the others.
int returnToExitHandler(Display*) {
    return 0;
}

}  // namespace

std::unique_ptr<X11WatchedConnection> X11WatchedConnection::open(const std::string& displayName) {
    X11ErrorTrap::installHandler();
    static std::once_flag once;
    std::call_once(once, [] { XSetIOErrorHandler(returnToExitHandler); });
    std::string name = displayName;
    if (name.empty()) {
        const char* env = std::getenv("DISPLAY");
        name = env ? env : "";
    }
    if (name.empty()) {
        throw X11ConnectionError(X11ConnectionError::Kind::displayUnavailable, "no display named and DISPLAY is not set");
    }
    Display* display = XOpenDisplay(name.c_str());
    if (!display) throw X11ConnectionError(X11ConnectionError::Kind::displayUnavailable, "cannot open display " + name);
    std::unique_ptr<X11WatchedConnection> connection(new X11WatchedConnection(display, std::move(name)));
    XSetIOErrorExitHandler(display, &X11WatchedConnection::markLost, connection.get());
    return connection;
}

X11WatchedConnection::X11WatchedConnection(Display* display, std::string name)
    : display_(display), root_(DefaultRootWindow(display)), name_(std::move(name)) {}

X11WatchedConnection::~X11WatchedConnection() {
    if (!lost_.load()) XCloseDisplay(display_);
}

void X11WatchedConnection::markLost(Display*, void* self) {
    static_cast<X11WatchedConnection*>(self)->lost_.store(true);
}

}  // namespace Platform
