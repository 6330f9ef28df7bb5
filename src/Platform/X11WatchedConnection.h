#pragma once

#include <atomic>
#include <memory>
#include <string>

struct _XDisplay;

namespace Platform {

// A connection to an X server that survives the server going away. Xlib
// ends the process when a connection fails; a watched connection is marked
// lost instead (and reported to X11ConnectionLoss), and every later Xlib
// call on it returns at once. Its socket is closed when it ends, lost or
// not (see closeX11Display), so a reconnecting owner leaks no descriptor.
class X11WatchedConnection {
public:
    // Opens `displayName`, or $DISPLAY when it is empty. Throws
    // X11ConnectionError(displayUnavailable) when no server answers.
    static std::unique_ptr<X11WatchedConnection> open(const std::string& displayName = {});
    ~X11WatchedConnection();
    X11WatchedConnection(const X11WatchedConnection&) = delete;
    X11WatchedConnection& operator=(const X11WatchedConnection&) = delete;

    _XDisplay* display() const { return display_; }
    // The root window of the default screen.
    unsigned long root() const { return root_; }
    const std::string& name() const { return name_; }
    bool isLost() const { return lost_.load(); }

private:
    X11WatchedConnection(_XDisplay* display, std::string name);
    static void markLost(_XDisplay* display, void* self);

    _XDisplay* display_;
    unsigned long root_ = 0;
    std::string name_;
    std::atomic<bool> lost_{false};
};

}  // namespace Platform
