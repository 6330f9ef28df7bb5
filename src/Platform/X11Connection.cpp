#include "Platform/X11Connection.h"

#include <X11/Xlib.h>

#include <cstdlib>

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

void X11Connection::Closer::operator()(Display* display) const {
    if (display) XCloseDisplay(display);
}

void XFreeDeleter::operator()(void* pointer) const {
    if (pointer) XFree(pointer);
}

X11Connection::X11Connection(Display* display, std::string name)
    : display_(display), root_(DefaultRootWindow(display)), screen_(DefaultScreen(display)), name_(std::move(name)) {}

X11Connection X11Connection::open(const std::string& displayName) {
    X11ErrorTrap::installHandler();
    std::string name = displayName;
    if (name.empty()) {
        const char* env = std::getenv("DISPLAY");
        name = env ? env : "";
    }
    if (name.empty()) {
        throw X11ConnectionError(X11ConnectionError::Kind::displayUnavailable, "no display named and DISPLAY is not set");
    }
    Display* display = XOpenDisplay(name.c_str());
    if (!display) {
        throw X11ConnectionError(X11ConnectionError::Kind::displayUnavailable, "cannot open display " + name);
    }
    return X11Connection(display, name);
}

}  // namespace Platform
