#pragma once

#include <exception>
#include <memory>
#include <string>

// Xlib's own headers define macros (None, Status, Bool, Success) that clash
// with ordinary names; only the display type is needed here.
struct _XDisplay;

namespace Platform {

class X11ConnectionError : public std::exception {
public:
    enum class Kind {
        displayUnavailable,  // the display could not be opened
        extensionMissing,    // a required extension or version is absent
    };

    X11ConnectionError(Kind kind, std::string detail);

    Kind kind() const { return kind_; }
    const std::string& detail() const { return detail_; }
    const char* what() const noexcept override { return text_.c_str(); }

    friend bool operator==(const X11ConnectionError& a, const X11ConnectionError& b) {
        return a.kind_ == b.kind_ && a.detail_ == b.detail_;
    }

private:
    Kind kind_;
    std::string detail_;
    std::string text_;
};

// Owns one connection to an X server. A connection is used by one thread at
// a time; whoever shares it guards it with a lock of its own. When the
// server goes away the connection is marked lost and reported to
// X11ConnectionLoss instead of ending the process; Xlib calls on it then
// return at once with failures, and its socket is still closed when it ends.
class X11Connection {
public:
    // Opens `displayName`, or $DISPLAY when it is empty. Throws
    // X11ConnectionError(displayUnavailable) when no server answers.
    static X11Connection open(const std::string& displayName = {});

    X11Connection(X11Connection&&) noexcept = default;
    X11Connection& operator=(X11Connection&&) noexcept = default;

    _XDisplay* display() const { return display_.get(); }
    // The root window of the default screen.
    unsigned long root() const { return root_; }
    int screen() const { return screen_; }
    const std::string& name() const { return name_; }
    bool isLost() const;

private:
    struct LossState;
    struct Closer {
        const LossState* loss = nullptr;
        void operator()(_XDisplay* display) const;
    };
    struct LossStateDeleter {
        void operator()(LossState* state) const;
    };
    X11Connection(_XDisplay* display, std::string name);
    static void markLost(_XDisplay* display, void* state);

    // Declared before the display so that it outlives the display's close.
    std::unique_ptr<LossState, LossStateDeleter> loss_;
    std::unique_ptr<_XDisplay, Closer> display_;
    unsigned long root_ = 0;
    int screen_ = 0;
    std::string name_;
};

// A display just opened and the name it was opened by.
struct OpenedX11Display {
    _XDisplay* display = nullptr;
    std::string name;
};

// Opens `displayName`, or $DISPLAY when it is empty, after installing the
// error handler and the loss watch every connection relies on. Throws
// X11ConnectionError(displayUnavailable) when there is no name or no server
// answers. The caller owns the display and ends it with closeX11Display.
OpenedX11Display openX11Display(const std::string& displayName);

// Ends a connection: XCloseDisplay, or for a lost one only its socket (Xlib
// can wait for ever closing a display that failed while a thread was reading
// from it; the small display record is left behind).
void closeX11Display(_XDisplay* display, bool lost);

// Deleter for memory that Xlib hands out (XFree).
struct XFreeDeleter {
    void operator()(void* pointer) const;
};
template <typename T>
using XFreePtr = std::unique_ptr<T, XFreeDeleter>;

}  // namespace Platform
