#include "Platform/X11WatchedConnection.h"

#include <X11/Xlib.h>

#include "Platform/X11Connection.h"
#include "Platform/X11ConnectionLoss.h"

namespace Platform {

std::unique_ptr<X11WatchedConnection> X11WatchedConnection::open(const std::string& displayName) {
    OpenedX11Display opened = openX11Display(displayName);
    std::unique_ptr<X11WatchedConnection> connection(new X11WatchedConnection(opened.display, std::move(opened.name)));
    X11ConnectionLoss::watch(connection->display_, &X11WatchedConnection::markLost, connection.get());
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
