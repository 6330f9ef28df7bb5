// The real application on an X server of the test's own, with openbox as the
// window manager, running the real host: its main window is minimized and the
// user types in another application's window when a stranger dials from an
// address of its own and asks to pair. The request's alert appears, but the
// main window stays minimized and the keyboard stays where the user types: no
// key reaches the app (a Space there would stop the listener).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "DidadivuProtocol/ControlMessage.h"
#include "DidadivuSecurity/FingerprintFormatter.h"
#include "DidadivuTransport/QuicTestSupport.h"
#include "DidadivuTransportTestSupport/QuicLoopbackClient.h"
#include "control/privacy/DesktopInspection.h"
#include "control/privacy/PrivateDesktop.h"
#include "e2e/ClientCertificate.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;
using DidadivuTransport::QuicLoopbackClient;
using T = DidadivuProtocol::ControlMessageType;

constexpr int kDisplayNumber = 207;

struct Closer {
    void operator()(Display* d) const { XCloseDisplay(d); }
};

// The app's windows come and go while the test reads them: a window gone
// between the listing and the read is not an error of the test (Xlib's own
// handler would end the program).
int ignoreXError(Display*, XErrorEvent*) { return 0; }

class XErrorsIgnored {
public:
    XErrorsIgnored() : before_(XSetErrorHandler(ignoreXError)) {}
    ~XErrorsIgnored() { XSetErrorHandler(before_); }
    XErrorsIgnored(const XErrorsIgnored&) = delete;
    XErrorsIgnored& operator=(const XErrorsIgnored&) = delete;

private:
    int (*before_)(Display*, XErrorEvent*);
};

// The window's _NET_WM_NAME (empty when it has none).
std::string windowName(Display* d, Window window) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(d, window, XInternAtom(d, "_NET_WM_NAME", False), 0, 1024, False,
                       XInternAtom(d, "UTF8_STRING", False), &type, &format, &count, &remaining, &data);
    std::string name;
    if (data && format == 8) name.assign(reinterpret_cast<const char*>(data), count);
    if (data) XFree(data);
    return name;
}

// The managed windows of the process `pid` whose name starts with `prefix`.
std::vector<Window> windowsOf(Display* d, qint64 pid, const std::string& prefix) {
    std::vector<Window> found;
    for (const unsigned long window : AppTesting::windowProperty(d, DefaultRootWindow(d), "_NET_CLIENT_LIST")) {
        const auto owner = AppTesting::windowProperty(d, window, "_NET_WM_PID");
        if (owner.size() == 1 && static_cast<qint64>(owner[0]) == pid && windowName(d, window).starts_with(prefix)) {
            found.push_back(window);
        }
    }
    return found;
}

// Where the window is in the window manager's stacking order, bottom first
// (-1 when it is not there).
long stackingIndex(Display* d, Window window) {
    const auto stacking = AppTesting::windowProperty(d, DefaultRootWindow(d), "_NET_CLIENT_LIST_STACKING");
    const auto found = std::find(stacking.begin(), stacking.end(), window);
    return found == stacking.end() ? -1 : static_cast<long>(found - stacking.begin());
}

bool isIconic(Display* d, Window window) {
    const auto state = AppTesting::windowProperty(d, window, "WM_STATE");
    return !state.empty() && state[0] == IconicState;
}

bool isViewable(Display* d, Window window) {
    XWindowAttributes attributes;
    return XGetWindowAttributes(d, window, &attributes) && attributes.map_state == IsViewable;
}

Window inputFocus(Display* d) {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    return focus;
}

// Asks the window manager to activate `window`, as a task bar would.
void activate(Display* d, Window window) {
    XEvent message{};
    message.xclient.type = ClientMessage;
    message.xclient.window = window;
    message.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    message.xclient.format = 32;
    message.xclient.data.l[0] = 2;  // from a pager: the user's choice
    message.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &message);
    XSync(d, False);
}

// Sends `request` until `done` holds, at most once a second; false after 15 s.
template <typename Request, typename Done>
bool requestUntil(Request request, Done done) {
    for (int attempt = 0; attempt < 15; ++attempt) {
        request();
        if (GhostpaneTesting::eventually(done, 1s)) return true;
    }
    return false;
}

// Returns once the app has handled every X event sent to `window` so far
// (and so has made every request it makes in answer to them, such as the
// activation Qt defers until its window is mapped): a _NET_WM_PING comes back
// to the root window after them. The root's StructureNotifyMask must be
// selected on `d`.
bool appCaughtUp(Display* d, Window window) {
    static long token = 0;
    const long mine = ++token;
    XEvent ping{};
    ping.xclient.type = ClientMessage;
    ping.xclient.window = window;
    ping.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    ping.xclient.format = 32;
    ping.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "_NET_WM_PING", False));
    ping.xclient.data.l[1] = mine;
    ping.xclient.data.l[2] = static_cast<long>(window);
    XSendEvent(d, window, False, NoEventMask, &ping);
    XSync(d, False);
    return GhostpaneTesting::eventually(
        [&] {
            XEvent event;
            while (XCheckTypedWindowEvent(d, DefaultRootWindow(d), ClientMessage, &event)) {
                if (event.xclient.data.l[1] == mine) return true;
            }
            return false;
        },
        15s);
}

// Returns once the window manager has handled every request sent to it so
// far: it answers _NET_REQUEST_FRAME_EXTENTS for a window of the test's own
// in turn.
bool windowManagerCaughtUp(Display* d) {
    const Window probe = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
    XEvent request{};
    request.xclient.type = ClientMessage;
    request.xclient.window = probe;
    request.xclient.message_type = XInternAtom(d, "_NET_REQUEST_FRAME_EXTENTS", False);
    request.xclient.format = 32;
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &request);
    XSync(d, False);
    const bool answered = GhostpaneTesting::eventually(
        [&] { return AppTesting::windowProperty(d, probe, "_NET_FRAME_EXTENTS").size() == 4; }, 15s);
    XDestroyWindow(d, probe);
    XSync(d, False);
    return answered;
}

void typeKey(Display* d, KeySym symbol) {
    const KeyCode code = XKeysymToKeycode(d, symbol);
    XTestFakeKeyEvent(d, code, True, 0);
    XTestFakeKeyEvent(d, code, False, 0);
    XSync(d, False);
}

// A stranger's device: dials from an address of its own, asks to pair and waits for the
// answer, holding its connection until told to leave.
class Stranger {
public:
    Stranger(int port, std::string address)
        : thread_([this, port, address = std::move(address)] {
              try {
                  const auto certificate = E2E::clientCertificate();
                  QuicLoopbackClient::Options options;
                  options.certificate = certificate;
                  options.bindAddress = address;
                  QuicLoopbackClient client(std::move(options));
                  client.connect("127.0.0.1", port, 10s);
                  DidadivuProtocol::ControlMessageFields fields;
                  fields.type = T::pairingRequest;
                  fields.deviceName = std::string("Stranger");
                  fields.deviceID = Support::Uuid::random();
                  fields.publicKeyFingerprint =
                      DidadivuSecurity::FingerprintFormatter::sha256Fingerprint(certificate.certificateDER);
                  client.sendControl(DidadivuProtocol::ControlMessage(std::move(fields)));
                  while (!leave_) client.receiveControl(100ms);
                  client.close();
              } catch (const std::exception& e) {
                  failure_ = e.what();
              }
          }) {}
    ~Stranger() { leave(); }

    // Hangs up; returns what went wrong on the way (empty when nothing did).
    std::string leave() {
        leave_ = true;
        if (thread_.joinable()) thread_.join();
        return failure_;
    }

private:
    std::atomic<bool> leave_{false};
    std::string failure_;
    std::thread thread_;
};

}  // namespace

TEST(PairingRequestOnADesktop, AStrangersRequestLeavesTheMainWindowWhereItWasAndTheKeyboardWithTheUser) {
    AppTesting::PrivateDesktop desktop(true, kDisplayNumber);
    if (!desktop.failure().empty()) GTEST_SKIP() << desktop.failure();
    const XErrorsIgnored goneWindows;
    std::unique_ptr<Display, Closer> display(XOpenDisplay(desktop.name().c_str()));
    ASSERT_TRUE(display);
    Display* d = display.get();

    // The app starts its listener on launch, in folders of the test's own.
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const int port = QuicTestSupport::freeUdpPort();
    ASSERT_TRUE(QDir().mkpath(root.filePath("config/Didadivu")));
    ASSERT_TRUE(QDir().mkpath(root.filePath("home")));
    {
        QFile conf(root.filePath("config/Didadivu/Didadivu.conf"));
        ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
        conf.write(QString("[General]\ndidadivu.autostart=true\ndidadivu.defaultPort=%1\n").arg(port).toUtf8());
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", QString::fromStdString(desktop.name()));
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.insert("HOME", root.filePath("home"));
    environment.insert("XDG_CONFIG_HOME", root.filePath("config"));
    environment.insert("XDG_DATA_HOME", root.filePath("data"));
    environment.insert("XDG_STATE_HOME", root.filePath("state"));
    environment.remove("DIDADIVU_CERT_DIR");
    QProcess app;
    app.setProcessEnvironment(environment);
    app.setStandardOutputFile(QProcess::nullDevice());
    app.setStandardErrorFile(QProcess::nullDevice());
    app.start(QStringLiteral(DIDADIVU_APP_BINARY), {});
    ASSERT_TRUE(app.waitForStarted(10000));
    const auto logText = [&] {
        QFile file(root.filePath("state/Didadivu/app.log"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    struct AppStopper {
        QProcess& app;
        ~AppStopper() {
            app.terminate();
            if (!app.waitForFinished(20000)) app.kill();
            app.waitForFinished(5000);
        }
    } stopper{app};

    // No tray here: the main window is shown at launch. The host listens.
    const std::string title = "Didadivu \u00b7 Listening :" + std::to_string(port);
    ASSERT_TRUE(GhostpaneTesting::eventually([&] { return windowsOf(d, app.processId(), title).size() == 1; }, 30s))
        << logText().toStdString();
    const Window mainWindow = windowsOf(d, app.processId(), title).front();
    ASSERT_TRUE(GhostpaneTesting::eventually(
        [&] { return AppTesting::isManagedWindow(d, mainWindow) && AppTesting::windowFrame(d, mainWindow); }, 15s));
    // The launch is over: the app made its requests about the shown window
    // (it asks for the keyboard once the window is mapped) and openbox
    // carried them out.
    XSelectInput(d, DefaultRootWindow(d), StructureNotifyMask);
    ASSERT_TRUE(appCaughtUp(d, mainWindow));
    ASSERT_TRUE(windowManagerCaughtUp(d));

    // The user types in another application's window.
    const int screen = DefaultScreen(d);
    const Window editor = XCreateSimpleWindow(d, RootWindow(d, screen), 1300, 600, 500, 300, 0, BlackPixel(d, screen),
                                              WhitePixel(d, screen));
    XStoreName(d, editor, "Text editor");
    XSelectInput(d, editor, KeyPressMask);
    XMapWindow(d, editor);
    XSync(d, False);
    ASSERT_TRUE(GhostpaneTesting::eventually([&] { return AppTesting::isManagedWindow(d, editor); }, 15s));
    const auto viewableAlerts = [&] {
        std::vector<Window> alerts;
        for (const Window w : windowsOf(d, app.processId(), "Pairing Request")) {
            if (isViewable(d, w)) alerts.push_back(w);
        }
        return alerts;
    };

    // The main window behind the editor, then minimized; each time a
    // stranger from an address of its own asks.
    struct Case {
        const char* name;
        bool minimized;
        const char* address;
    };
    for (const Case& c : {Case{"behind the editor", false, "127.0.0.2"}, Case{"minimized", true, "127.0.0.3"}}) {
        SCOPED_TRACE(c.name);
        // Asked again should a request arrive while openbox is still busy
        // with the window.
        if (c.minimized) {
            const auto minimize = [&] {
                XIconifyWindow(d, mainWindow, screen);
                XSync(d, False);
            };
            ASSERT_TRUE(requestUntil(minimize, [&] { return isIconic(d, mainWindow); }));
        }
        // Focused, and openbox has taken note of it (it places the windows
        // that appear after the one it believes focused).
        ASSERT_TRUE(requestUntil([&] { activate(d, editor); },
                                 [&] {
                                     return inputFocus(d) == editor &&
                                            AppTesting::windowProperty(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW") ==
                                                std::vector<unsigned long>{editor};
                                 }));
        ASSERT_EQ(isIconic(d, mainWindow), c.minimized);
        ASSERT_LT(stackingIndex(d, mainWindow), stackingIndex(d, editor));

        // A stranger asks; its alert appears.
        const auto asked = logText().count("Pairing request from Stranger");
        Stranger stranger(port, c.address);
        std::vector<Window> alerts;
        ASSERT_TRUE(GhostpaneTesting::eventually(
            [&] {
                alerts = viewableAlerts();
                return alerts.size() == 1 && AppTesting::isManagedWindow(d, alerts[0]);
            },
            30s))
            << logText().toStdString();
        EXPECT_EQ(logText().count("Pairing request from Stranger"), asked + 1) << logText().toStdString();
        // Whatever the app does about the request's alert is done, and
        // openbox did what it asked.
        ASSERT_TRUE(appCaughtUp(d, alerts[0]));
        ASSERT_TRUE(appCaughtUp(d, mainWindow));
        ASSERT_TRUE(windowManagerCaughtUp(d));

        // The user goes on typing: every key reaches the editor.
        const std::vector<KeySym> typed{XK_space, XK_Tab, XK_space, XK_Return, XK_space};
        for (const KeySym key : typed) typeKey(d, key);
        std::vector<KeySym> received;
        EXPECT_TRUE(GhostpaneTesting::eventually(
            [&] {
                XEvent event;
                while (XCheckWindowEvent(d, editor, KeyPressMask, &event)) {
                    received.push_back(XLookupKeysym(&event.xkey, 0));
                }
                return received.size() >= typed.size();
            },
            15s));
        EXPECT_EQ(received, typed);
        EXPECT_EQ(inputFocus(d), editor);
        const auto active = AppTesting::windowProperty(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW");
        EXPECT_EQ(active, std::vector<unsigned long>{editor});
        // The main window is where the user left it; the alert is on top.
        EXPECT_EQ(isIconic(d, mainWindow), c.minimized);
        EXPECT_EQ(isViewable(d, mainWindow), !c.minimized);
        EXPECT_LT(stackingIndex(d, mainWindow), stackingIndex(d, editor));
        EXPECT_TRUE(isViewable(d, alerts[0]));
        EXPECT_GT(stackingIndex(d, alerts[0]), stackingIndex(d, editor));

        // Nothing the keys could have done to the app happened: it still
        // listens with its certificate, and the request waits for the user.
        const QString log = logText();
        EXPECT_FALSE(log.contains("DidadivuHost stopped")) << log.toStdString();
        EXPECT_FALSE(log.contains("Certificate rotated")) << log.toStdString();
        EXPECT_FALSE(log.contains("by user")) << log.toStdString();
        EXPECT_EQ(windowsOf(d, app.processId(), title).size(), 1u);

        // The stranger hangs up: its alert goes (openbox lets go of it), and
        // the keyboard and the main window stay as they were.
        EXPECT_EQ(stranger.leave(), "");
        ASSERT_TRUE(GhostpaneTesting::eventually(
            [&] { return viewableAlerts().empty() && !AppTesting::isManagedWindow(d, alerts[0]); }, 30s))
            << logText().toStdString();
        EXPECT_EQ(inputFocus(d), editor);
        EXPECT_EQ(isIconic(d, mainWindow), c.minimized);
        EXPECT_LT(stackingIndex(d, mainWindow), stackingIndex(d, editor));
    }
}
