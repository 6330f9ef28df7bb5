#include "Platform/X11WatchedConnection.h"

#include <X11/Xlib.h>

#include <cstdlib>

#include "Platform/X11Connection.h"
#include "Platform/X11ConnectionLoss.h"
#include "Platform/X11ErrorTrap.h"

namespace Platform {

std::unique_ptr<X11WatchedConnection> X11WatchedConnection::open(const std::string& displayName) {
    X11ErrorTrap::installHandler();
    X11ConnectionLoss::install();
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
    X11ConnectionLoss::watch(display, &X11WatchedConnection::markLost, connection.get());
    return connection;
}

X11WatchedConnection::X11WatchedConnection(Display* display, std::string name)
    : display_(display), root_(DefaultRootWindow(display)), name_(std::move(name)) {}

X11WatchedConnection::~X11WatchedConnection() { closeX11Display(display_, lost_.load()); }

void X11WatchedConnection::markLost(Display*, void* self) {
    auto* connection = static_cast<X11WatchedConnection*>(self);
    if (!connection->lost_.exchange(true)) X11ConnectionLoss::notify(connection->name_);
}

}  // namespace Platform
