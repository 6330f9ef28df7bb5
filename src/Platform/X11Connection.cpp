/*
 * Opens and closes Xlib displays and tracks whether the server is still there. Opening installs
 * the process-wide error handlers first, then the constructor registers markLost for the new
 * display. A later failure sets the atomic flag in LossState, which isLost reads and which the
 * Closer consults to pick how the display is ended.
 */
#include "Platform/X11Connection.h"

#include <X11/Xlib.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "Platform/X11ConnectionLoss.h"
#include "Platform/X11ErrorTrap.h"

namespace Platform {
namespace {

std::string kindText(X11ConnectionError::Kind kind) {
    switch (kind) {
    case X11ConnectionError::Kind::displayUnavailable: return "X display unavailable";
    case X11ConnectionError::Kind::extensionMissing: return "X extension missing";
    }
    return "X connection error";
}

}  // namespace

X11ConnectionError::X11ConnectionError(Kind kind, std::string detail)
    : kind_(kind), detail_(std::move(detail)), text_(kindText(kind) + (detail_.empty() ? "" : ": " + detail_)) {}

// Lives on the heap so that its address, held by both the Closer and the Xlib watch, stays the
// same when an X11Connection is moved. The flag is atomic because the failure may be met on a
// different thread from the one asking.
struct X11Connection::LossState {
    std::atomic<bool> lost{false};
    std::string name;
};

void X11Connection::LossStateDeleter::operator()(LossState* state) const { delete state; }

void closeX11Display(Display* display, bool lost) {
    if (display == nullptr) return;
    if (lost)
        ::close(ConnectionNumber(display));
    else
        XCloseDisplay(display);
}

void X11Connection::Closer::operator()(Display* display) const {
    closeX11Display(display, loss != nullptr && loss->lost.load());
}

bool X11Connection::isLost() const { return loss_ && loss_->lost.load(); }

void X11Connection::markLost(Display*, void* context) {
    auto* state = static_cast<LossState*>(context);
    // exchange returns the previous value, so a second report for the same display finds true and
    // does not notify again.
    if (!state->lost.exchange(true)) X11ConnectionLoss::notify(state->name);
}

void XFreeDeleter::operator()(void* pointer) const {
    if (pointer) XFree(pointer);
}

// The name is copied into the loss state before name_ takes it by move; members initialise in
// declaration order, loss_ first.
X11Connection::X11Connection(Display* display, std::string name)
    : loss_(new LossState{{false}, name}),
      display_(display, Closer{loss_.get()}),
      root_(DefaultRootWindow(display)),
      screen_(DefaultScreen(display)),
      name_(std::move(name)) {
    X11ConnectionLoss::watch(display, &X11Connection::markLost, loss_.get());
}

OpenedX11Display openX11Display(const std::string& displayName) {
    X11ErrorTrap::installHandler();
    X11ConnectionLoss::install();
    std::string name = displayName;
    if (name.empty()) {
        // An unset variable gives null and is treated like an empty one: both end in the exception
        // below.
        const char* env = std::getenv("DISPLAY");
        name = env ? env : "";
    }
    if (name.empty()) {
        throw X11ConnectionError(X11ConnectionError::Kind::displayUnavailable,
                                 "no display named and DISPLAY is not set");
    }
    Display* display = XOpenDisplay(name.c_str());
    if (!display) {
        throw X11ConnectionError(X11ConnectionError::Kind::displayUnavailable, "cannot open display " + name);
    }
    return {display, std::move(name)};
}

X11Connection X11Connection::open(const std::string& displayName) {
    OpenedX11Display opened = openX11Display(displayName);
    return X11Connection(opened.display, std::move(opened.name));
}

}  // namespace Platform
