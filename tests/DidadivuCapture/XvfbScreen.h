#pragma once

#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "Platform/DisplaySource.h"
#include "Platform/X11Connection.h"

namespace TestSupport {

// The test X server (scripts/test-services starts Xvfb on :99): $DISPLAY,
// else ":99".
inline std::string testDisplayName() {
    const char* env = std::getenv("DISPLAY");
    return env && *env ? env : ":99";
}

// A connection to the test X server that paints solid rectangles straight
// onto the root window (over any child window), the way a screen test wants a
// known colour at a known place.
class XvfbScreen {
public:
    // None when no X server answers.
    static std::optional<XvfbScreen> open() {
        try {
            return XvfbScreen(Platform::X11Connection::open(testDisplayName()));
        } catch (const Platform::X11ConnectionError&) {
            return std::nullopt;
        }
    }

    void paint(const Platform::DisplayRect& rect, std::uint32_t rgb) {
        Display* display = connection_.display();
        XGCValues values{};
        values.foreground = rgb;
        values.subwindow_mode = IncludeInferiors;
        GC gc = XCreateGC(display, connection_.root(), GCForeground | GCSubwindowMode, &values);
        XFillRectangle(display, connection_.root(), gc, rect.x, rect.y, static_cast<unsigned>(rect.width),
                       static_cast<unsigned>(rect.height));
        XFreeGC(display, gc);
        XSync(display, False);
    }

    const std::string& name() const { return connection_.name(); }

private:
    explicit XvfbScreen(Platform::X11Connection connection) : connection_(std::move(connection)) {}
    Platform::X11Connection connection_;
};

}  // namespace TestSupport
