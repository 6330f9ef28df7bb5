#include "Platform/X11RawInputMonitor.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <optional>

#include "Platform/X11Connection.h"
#include "Platform/X11ErrorTrap.h"
#include "Platform/X11WatchedConnection.h"

namespace Platform {

bool isInjectedInputDeviceName(std::string_view deviceName) {
    return deviceName.find("XTEST") != std::string_view::npos;
}

struct X11RawInputMonitor::Session {
    std::unique_ptr<X11WatchedConnection> connection;
    int xiOpcode = 0;
    int wakeFd = -1;
    std::atomic<bool> stopping{false};
    Handler handler;
    std::map<int, bool> injectedById;
    std::thread thread;

    explicit Session(std::unique_ptr<X11WatchedConnection> c) : connection(std::move(c)) {}
    ~Session() {
        if (wakeFd >= 0) close(wakeFd);
    }

    void loadDevices() {
        injectedById.clear();
        int count = 0;
        XIDeviceInfo* info = XIQueryDevice(connection->display(), XIAllDevices, &count);
        if (!info) return;
        for (int i = 0; i < count; ++i) {
            injectedById[info[i].deviceid] = isInjectedInputDeviceName(info[i].name ? info[i].name : "");
        }
        XIFreeDeviceInfo(info);
    }

    bool isInjected(int sourceId) {
        auto it = injectedById.find(sourceId);
        if (it == injectedById.end()) {
            loadDevices();
            it = injectedById.find(sourceId);
        }
        return it != injectedById.end() && it->second;
    }

    std::optional<RawInputEvent> translate(XGenericEventCookie& cookie) {
        if (cookie.evtype == XI_HierarchyChanged) {
            loadDevices();
            return std::nullopt;
        }
        RawInputEvent event;
        switch (cookie.evtype) {
        case XI_RawKeyPress: event.kind = RawInputEvent::Kind::keyPress; break;
        case XI_RawKeyRelease: event.kind = RawInputEvent::Kind::keyRelease; break;
        case XI_RawButtonPress: event.kind = RawInputEvent::Kind::buttonPress; break;
        case XI_RawButtonRelease: event.kind = RawInputEvent::Kind::buttonRelease; break;
        case XI_RawMotion: event.kind = RawInputEvent::Kind::motion; break;
        default: return std::nullopt;
        }
        const auto* raw = static_cast<const XIRawEvent*>(cookie.data);
        event.detail = event.kind == RawInputEvent::Kind::motion ? 0 : raw->detail;
        event.sourceId = raw->sourceid;
        event.injected = isInjected(raw->sourceid);
        return event;
    }

    void run() {
        Display* dpy = connection->display();
        while (!stopping && !connection->isLost()) {
            while (!stopping && !connection->isLost() && XPending(dpy) > 0) {
                XEvent xevent;
                XNextEvent(dpy, &xevent);
                if (xevent.type != GenericEvent || xevent.xcookie.extension != xiOpcode) continue;
                if (!XGetEventData(dpy, &xevent.xcookie)) continue;
                std::optional<RawInputEvent> event = translate(xevent.xcookie);
                XFreeEventData(dpy, &xevent.xcookie);
                if (event && handler && !stopping) handler(*event);
            }
            if (stopping || connection->isLost()) break;
            pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {wakeFd, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
        }
    }
};

X11RawInputMonitor::X11RawInputMonitor(std::string displayName) : displayName_(std::move(displayName)) {}

X11RawInputMonitor::~X11RawInputMonitor() { stop(); }

void X11RawInputMonitor::start(Handler handler) {
    std::lock_guard lock(mutex_);
    if (session_) return;
    auto session = std::make_shared<Session>(X11WatchedConnection::open(displayName_));
    Display* dpy = session->connection->display();
    int event = 0, error = 0;
    if (!XQueryExtension(dpy, "XInputExtension", &session->xiOpcode, &event, &error)) {
        throw X11ConnectionError(X11ConnectionError::Kind::extensionMissing, "XInputExtension");
    }
    int major = 2, minor = 2;
    if (XIQueryVersion(dpy, &major, &minor) != Success || major < 2 || (major == 2 && minor < 2)) {
        throw X11ConnectionError(X11ConnectionError::Kind::extensionMissing, "XInput 2.2");
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XISetMask(bits, XI_RawButtonPress);
    XISetMask(bits, XI_RawButtonRelease);
    XISetMask(bits, XI_RawMotion);
    // Device changes can only be selected for all devices.
    unsigned char hierarchyBits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(hierarchyBits, XI_HierarchyChanged);
    XIEventMask masks[2] = {{XIAllMasterDevices, static_cast<int>(sizeof(bits)), bits},
                            {XIAllDevices, static_cast<int>(sizeof(hierarchyBits)), hierarchyBits}};
    X11ErrorTrap trap(dpy);
    XISelectEvents(dpy, session->connection->root(), masks, 2);
    if (trap.check()) {
        throw X11ConnectionError(X11ConnectionError::Kind::extensionMissing, "XInput raw events cannot be selected");
    }
    session->loadDevices();
    session->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (session->wakeFd < 0) {
        throw X11ConnectionError(X11ConnectionError::Kind::displayUnavailable, "eventfd failed");
    }
    session->handler = std::move(handler);
    session->thread = std::thread([session] { session->run(); });
    session_ = std::move(session);
}

void X11RawInputMonitor::stop() {
    std::shared_ptr<Session> session;
    {
        std::lock_guard lock(mutex_);
        session = std::move(session_);
    }
    if (!session) return;
    session->stopping = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = write(session->wakeFd, &one, sizeof one);
    if (session->thread.get_id() == std::this_thread::get_id()) {
        // Called from the handler: the thread ends after it returns.
        session->thread.detach();
    } else {
        session->thread.join();
    }
}

}  // namespace Platform
