/*
 * Connects a test to a running X server and records its monitors, framebuffer size and physical
 * size before the test begins. Tests act on the server through this connection or through the
 * program under test, then call expectUntouched() to compare with that record. SetUp clears
 * leftover virtual monitors before it records, and TearDown clears them again and puts the
 * framebuffer back, so that a failed test does not disturb the next.
 */
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace GhostpaneTesting {

// An owned copy of what RandR reports, usable after the library's list is freed. Tests fill it by
// position, so the order of the fields matters.
struct MonitorEntry {
    std::string name;
    int x = 0, y = 0, width = 0, height = 0, mwidth = 0, mheight = 0, outputs = 0;
    bool operator==(const MonitorEntry&) const = default;
};

// googletest uses this to print both sides of a failed comparison.
inline std::ostream& operator<<(std::ostream& out, const MonitorEntry& m) {
    return out << m.name << " " << m.width << "/" << m.mwidth << "x" << m.height << "/" << m.mheight << "+" << m.x
               << "+" << m.y << " outputs " << m.outputs;
}

// Holds pixels or millimetres, depending on the variable.
struct FramebufferState {
    int width = 0, height = 0;
    bool operator==(const FramebufferState&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const FramebufferState& f) {
    return out << f.width << "x" << f.height;
}

// The X server of the test services (":99", or DIDADIVU_TEST_DISPLAY). Tests
// skip when it does not answer; whatever a test leaves behind of virtual
// displays and framebuffer size is put back in TearDown, after the test has
// checked that the program did it itself.
class XServerFixture : public testing::Test {
protected:
    struct Closer {
        void operator()(Display* d) const { XCloseDisplay(d); }
    };

    static std::string displayName() {
        const char* name = std::getenv("DIDADIVU_TEST_DISPLAY");
        // An unset and an empty variable both lead to the default display.
        return (name && *name) ? name : ":99";
    }

    void SetUp() override {
        display_.reset(XOpenDisplay(displayName().c_str()));
        if (!display_) {
            GTEST_SKIP() << "no X server answers on " << displayName()
                         << " (start it with: bash scripts/test-services start)";
        }
        int eventBase = 0, errorBase = 0, major = 0, minor = 0;
        // Monitor objects came with RandR 1.5, so 1.4 is skipped while 1.5 and a later major
        // version pass.
        if (!XRRQueryExtension(display_.get(), &eventBase, &errorBase) ||
            !XRRQueryVersion(display_.get(), &major, &minor) || major < 1 || (major == 1 && minor < 5)) {
            GTEST_SKIP() << "the X server on " << displayName() << " has no RandR 1.5";
        }
        root_ = DefaultRootWindow(display_.get());
        const int screen = DefaultScreen(display_.get());
        initialMillimeters_ = {DisplayWidthMM(display_.get(), screen), DisplayHeightMM(display_.get(), screen)};
        removeVirtualMonitors();  // a crashed earlier run must not spoil this one
        // Recorded only after the cleanup above, or a leftover monitor would count as part of the
        // original state and push rightEdge_ outwards.
        initialFramebuffer_ = framebuffer();
        initialMonitors_ = monitors();
        // With monitors at x 0, width 1920, and x 1920, width 1280, this ends at 3200. Without
        // monitors it stays 0.
        for (const auto& m : initialMonitors_) rightEdge_ = std::max(rightEdge_, m.x + m.width);
    }

    void TearDown() override {
        if (!display_) return;
        removeVirtualMonitors();
        if (framebuffer() != initialFramebuffer_) {
            XRRSetScreenSize(display_.get(), root_, initialFramebuffer_.width, initialFramebuffer_.height,
                             initialMillimeters_.width, initialMillimeters_.height);
            XSync(display_.get(), False);
        }
    }

    FramebufferState framebuffer() const {
        Window rootReturn = 0;
        int x = 0, y = 0;
        unsigned width = 0, height = 0, border = 0, depth = 0;
        // Asks the server each time; the sizes Xlib keeps with the connection date from when it
        // was opened and would miss a resize by another client.
        XGetGeometry(display_.get(), root_, &rootReturn, &x, &y, &width, &height, &border, &depth);
        return {static_cast<int>(width), static_cast<int>(height)};
    }

    std::vector<MonitorEntry> monitors() const {
        int count = 0;
        // False asks for inactive monitors too, so a leftover cannot hide.
        XRRMonitorInfo* list = XRRGetMonitors(display_.get(), root_, False, &count);
        std::vector<MonitorEntry> result;
        for (int i = 0; i < count; ++i) {
            const auto& m = list[i];
            char* name = XGetAtomName(display_.get(), m.name);
            result.push_back({name ? name : "", m.x, m.y, m.width, m.height, m.mwidth, m.mheight, m.noutput});
            if (name) XFree(name);
        }
        if (list) XRRFreeMonitors(list);
        return result;
    }

    std::optional<MonitorEntry> monitorNamed(const std::string& name) const {
        for (const auto& m : monitors()) {
            if (m.name == name) return m;
        }
        return std::nullopt;
    }

    // False lets the server create the atom if it is new. That does not create a monitor of this
    // name.
    unsigned long atom(const std::string& name) const { return XInternAtom(display_.get(), name.c_str(), False); }

    void addMonitor(const std::string& name, int x, int y, int width, int height) {
        // Zero outputs makes it look like a virtual display, so only its name decides whether
        // cleanup takes it.
        XRRMonitorInfo* monitor = XRRAllocateMonitor(display_.get(), 0);
        monitor->name = atom(name);
        monitor->x = x;
        monitor->y = y;
        monitor->width = width;
        monitor->height = height;
        monitor->mwidth = width / 4;
        monitor->mheight = height / 4;
        XRRSetMonitor(display_.get(), root_, monitor);
        XRRFreeMonitors(monitor);
        // Waits until the server has handled the request, so that other connections see the
        // monitor from here on.
        XSync(display_.get(), False);
    }

    void deleteMonitor(const std::string& name) {
        XRRDeleteMonitor(display_.get(), root_, atom(name));
        XSync(display_.get(), False);
    }

    // The physical size of the framebuffer as a new client sees it.
    static FramebufferState freshMillimeters() {
        std::unique_ptr<Display, Closer> fresh(XOpenDisplay(displayName().c_str()));
        if (!fresh) return {};
        const int screen = DefaultScreen(fresh.get());
        return {DisplayWidthMM(fresh.get(), screen), DisplayHeightMM(fresh.get(), screen)};
    }

    // The server as the test found it: same monitors, same framebuffer.
    void expectUntouched() const {
        EXPECT_EQ(monitors(), initialMonitors_);
        EXPECT_EQ(framebuffer(), initialFramebuffer_);
        // Uses a fresh connection because display_ keeps the millimetres it read when it was
        // opened.
        EXPECT_EQ(freshMillimeters(), initialMillimeters_);
    }

    std::unique_ptr<Display, Closer> display_;
    Window root_ = 0;
    FramebufferState initialFramebuffer_;
    FramebufferState initialMillimeters_;
    std::vector<MonitorEntry> initialMonitors_;
    int rightEdge_ = 0;  // right edge of the monitors there were at start

private:
    void removeVirtualMonitors() {
        for (const auto& m : monitors()) {
            // Both conditions must hold, so a monitor with real outputs is kept whatever its name.
            // The loop runs over a copy, so deleting does not disturb it.
            if (m.outputs == 0 && m.name.starts_with("Didadivu Virtual Display ")) deleteMonitor(m.name);
        }
    }
};

}  // namespace GhostpaneTesting
