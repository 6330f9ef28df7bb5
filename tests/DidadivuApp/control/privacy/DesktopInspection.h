#pragma once
// What the X tests of the private session read back from the screen: window
// properties, whether the window manager manages a window, its frame, and
// whether an area is black.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <vector>

namespace AppTesting {

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

inline void PrintTo(const Rect& r, std::ostream* out) {
    *out << r.width << "x" << r.height << "+" << r.x << "+" << r.y;
}

// A 32-bit property of the window (empty when it has none).
inline std::vector<unsigned long> windowProperty(Display* display, Window window, const char* name) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1024, False, AnyPropertyType, &type,
                       &format, &count, &remaining, &data);
    std::vector<unsigned long> items;
    if (data && format == 32) {
        const auto* values = reinterpret_cast<const unsigned long*>(data);
        items.assign(values, values + count);
    }
    if (data) XFree(data);
    return items;
}

// Listed by the window manager and framed by it.
inline bool isManagedWindow(Display* display, Window window) {
    const auto clients = windowProperty(display, DefaultRootWindow(display), "_NET_CLIENT_LIST");
    return std::find(clients.begin(), clients.end(), window) != clients.end() &&
           windowProperty(display, window, "_NET_FRAME_EXTENTS").size() == 4;
}

// The window's frame in root coordinates; none while it is not viewable.
inline std::optional<Rect> windowFrame(Display* display, Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) {
        return std::nullopt;
    }
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    auto extents = windowProperty(display, window, "_NET_FRAME_EXTENTS");
    if (extents.size() != 4) extents = {0, 0, 0, 0};
    return Rect{x - static_cast<int>(extents[0]), y - static_cast<int>(extents[2]),
                attributes.width + static_cast<int>(extents[0] + extents[1]),
                attributes.height + static_cast<int>(extents[2] + extents[3])};
}

// Pixels of the area that are not black (-1: unreadable).
inline long litPixels(Display* display, Rect area) {
    XSync(display, False);
    XImage* image = XGetImage(display, DefaultRootWindow(display), area.x, area.y, static_cast<unsigned>(area.width),
                              static_cast<unsigned>(area.height), AllPlanes, ZPixmap);
    if (!image) return -1;
    long lit = 0;
    for (int y = 0; y < area.height; ++y) {
        for (int x = 0; x < area.width; ++x) {
            if (XGetPixel(image, x, y) != 0) ++lit;
        }
    }
    XDestroyImage(image);
    return lit;
}

}  // namespace AppTesting
