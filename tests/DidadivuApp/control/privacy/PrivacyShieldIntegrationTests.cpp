// The privacy shield on an X server of the test's own, with openbox and real
// Ghostpane monitors.
// The fake's emit() comes before Qt's "emit" keyword macro, dropped below;
// gtest comes before Xlib, whose macros (None, Bool) it would not survive.
#include "fakes/FakeRawInputEventSource.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <filesystem>
#include <fstream>

#include "DidadivuApp/control/privacy/LocalInputMonitor.h"
#include "DidadivuApp/control/privacy/PrivateSessionController.h"
#include "DidadivuApp/control/privacy/X11PrivacyShield.h"
#include "Platform/RandrDisplaySource.h"
#include "PrivateDesktop.h"
#include "support/Eventually.h"

// Xlib's macros (Bool, None, ...) clash with Qt's names: its header comes last.
#include "DesktopInspection.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>

#undef emit

namespace {

using namespace std::chrono_literals;
using AppTesting::PrivateDesktop;
using AppTesting::Rect;
using DidadivuApp::Privacy::X11PrivacyShield;
using GhostpaneTesting::ChildProcess;
using Platform::RawInputEvent;

// Waits, serving the event loop, until `condition` holds.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
    // Qt hands over queued calls when this thread's event loop runs, so a wait that merely slept
    // would leave them pending until the limit and then fail.
    return TestSupport::eventuallyServing([] { QCoreApplication::processEvents(); }, condition, limit);
}

// Holds a server, a connection used for looking at the result, a scratch folder and, when a test
// asks for it, a Ghostpane process. The shield is given just the display name, so it cannot share
// display_; what the tests see through that connection is what the X server itself reports.
class PrivacyShieldOnX : public testing::Test {
protected:
    // unique_ptr calls its deleter for a non-null pointer only, so XCloseDisplay(), which cannot
    // take null, needs no check here.
    struct Closer {
        void operator()(Display* d) const { XCloseDisplay(d); }
    };

    // An override so that the fixture further down can bring up the same desktop without a window
    // manager.
    void SetUp() override { startDesktop(true); }

    // A skip or a failed ASSERT leaves this function early, and gtest then does not run the test
    // body. SetUp() must therefore do nothing after calling it. After a skip display_ is null and
    // folder_ is empty, which TearDown() has to cope with.
    void startDesktop(bool withWindowManager) {
        desktop_ = std::make_unique<PrivateDesktop>(withWindowManager);
        if (!desktop_->failure().empty()) GTEST_SKIP() << desktop_->failure();
        display_.reset(XOpenDisplay(PrivateDesktop::kDisplay));
        ASSERT_TRUE(display_);
        root_ = DefaultRootWindow(display_.get());
        // The process id keeps test processes that run side by side apart. Tests within one
        // process share the path, so TearDown() has to remove the folder: a state file left in it
        // would be read by the next test as the identifiers of its own displays.
        folder_ = std::filesystem::temp_directory_path() / ("privacy-shield-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
    }

    // The order matters. Ghostpane is a client of the server, so it is ended while the server
    // still answers. display_ is closed before the server stops, because Xlib ends the whole
    // process by default when it finds its connection broken.
    void TearDown() override {
        if (ghostpane_) {
            ghostpane_->signal(SIGTERM);
            ghostpane_->waitForExit(10s);
            ghostpane_.reset();
        }
        display_.reset();
        desktop_.reset();
        if (!folder_.empty()) std::filesystem::remove_all(folder_);
    }

    // Starts Ghostpane with one display per size; returns their identifiers.
    std::vector<std::uint32_t> startVirtualDisplays(const std::string& sizes, std::size_t count) {
        // The identifiers come back through this file: Ghostpane is given its path and the loop
        // below reads it as numbers separated by white space.
        const auto state = folder_ / "state";
        ghostpane_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{GHOSTPANE_EXECUTABLE, "--count", std::to_string(count), "--sizes", sizes,
                                     "--state-file", state.string()},
            GhostpaneTesting::environmentWith({{"DISPLAY", PrivateDesktop::kDisplay}}), folder_ / "out",
            folder_ / "err");
        std::vector<std::uint32_t> ids;
        // The file may not exist yet or may hold fewer numbers than asked for, so each try starts
        // over with an empty list. The outcome of the wait is dropped: after 20 seconds the caller
        // gets whatever was read last, which is why the tests check the size before they use an
        // element.
        eventually(
            [&] {
                ids.clear();
                std::ifstream in(state);
                for (std::uint32_t id = 0; in >> id;) ids.push_back(id);
                return ids.size() == count;
            },
            20s);
        return ids;
    }

    // Returns once the window is viewable and managed, so a test may read its frame straight away.
    // It needs a window manager: without one the wait ends in a test failure. That failure is not
    // fatal, and the window is returned all the same.
    Window createWindow(Rect at, bool ownProcess = false, const char* type = nullptr) {
        Display* d = display_.get();
        XSetWindowAttributes attributes{};
        attributes.background_pixel = WhitePixel(d, DefaultScreen(d));
        const Window window = XCreateWindow(d, root_, at.x, at.y, at.width, at.height, 0, CopyFromParent, InputOutput,
                                            CopyFromParent, CWBackPixel, &attributes);
        XSizeHints hints{};
        // Marks position and size as chosen by the user. Without these flags a window manager is
        // free to place the window elsewhere, and the tests count on it being on a particular
        // monitor.
        hints.flags = USPosition | USSize;
        hints.x = at.x;
        hints.y = at.y;
        hints.width = at.width;
        hints.height = at.height;
        XSetWMNormalHints(d, window, &hints);
        // Marks the window as belonging to this process. The shield runs in this process too, so
        // this is the window it has to recognise as its own and leave in place.
        if (ownProcess) {
            // Xlib takes 32-bit property data as an array of long, even where long has 64 bits.
            // Passing the address of an int here would make it read past the value.
            const long pid = ::getpid();
            XChangeProperty(d, window, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&pid), 1);
        }
        // The type is set before the window is mapped, because a window manager looks at it when
        // it takes the window over.
        if (type) {
            const long typeAtom = static_cast<long>(XInternAtom(d, type, False));
            XChangeProperty(d, window, XInternAtom(d, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&typeAtom), 1);
        }
        // The sync makes sure the server has the request, but the window manager answers in its
        // own time, hence the wait that follows.
        XMapWindow(d, window);
        XSync(d, False);
        EXPECT_TRUE(eventually([&] { return frame(window).has_value() && isManaged(window); }))
            << "window at " << testing::PrintToString(at) << " viewable " << frame(window).has_value() << " managed "
            << isManaged(window) << " clients " << property(root_, "_NET_CLIENT_LIST").size();
        return window;
    }

    std::vector<unsigned long> property(Window window, const char* name) const {
        return AppTesting::windowProperty(display_.get(), window, name);
    }

    bool isManaged(Window window) const { return AppTesting::isManagedWindow(display_.get(), window); }

    std::optional<Rect> frame(Window window) const { return AppTesting::windowFrame(display_.get(), window); }

    // The states of a window are a list of atoms. Interning with False creates an atom that is not
    // known yet, so a state nobody has used is simply not found.
    bool hasState(Window window, const char* state) const {
        const auto states = property(window, "_NET_WM_STATE");
        return std::find(states.begin(), states.end(), XInternAtom(display_.get(), state, False)) != states.end();
    }

    // Both directions have to be set; a window that fills just the height or the width does not
    // count.
    bool isMaximized(Window window) const {
        return hasState(window, "_NET_WM_STATE_MAXIMIZED_VERT") && hasState(window, "_NET_WM_STATE_MAXIMIZED_HORZ");
    }

    // Once a window is mapped its state belongs to the window manager, so a client asks for a
    // change with a message to the root window. Action 1 adds the states. One message carries two
    // of them, and a caller that wants a single state passes the same name twice.
    void sendState(Window window, long action, const char* first, const char* second) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display_.get(), "_NET_WM_STATE", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = action;
        event.xclient.data.l[1] = static_cast<long>(XInternAtom(display_.get(), first, False));
        event.xclient.data.l[2] = static_cast<long>(XInternAtom(display_.get(), second, False));
        // Tells the window manager that the request comes from an ordinary application.
        event.xclient.data.l[3] = 1;
        // The window manager listens on the root window with these event masks; with others the
        // message would not reach it.
        XSendEvent(display_.get(), root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        XSync(display_.get(), False);
    }

    long litPixels(Rect area) const { return AppTesting::litPixels(display_.get(), area); }

    // What restore() has to bring back, in a form that compares with ==. Positions and sizes of
    // the monitors are not part of it.
    struct ScreenState {
        std::vector<std::pair<std::string, bool>> monitors;  // name and primary flag
        RROutput primaryOutput = 0;
        friend bool operator==(const ScreenState&, const ScreenState&) = default;
    };

    ScreenState screenState() const {
        ScreenState state;
        int count = 0;
        // True asks for active monitors only. Names come as atoms, and each string made from one
        // has to be freed separately from the list.
        XRRMonitorInfo* list = XRRGetMonitors(display_.get(), root_, True, &count);
        for (int i = 0; i < count; ++i) {
            char* name = XGetAtomName(display_.get(), list[i].name);
            state.monitors.emplace_back(name ? name : "", list[i].primary != 0);
            if (name) XFree(name);
        }
        if (list) XRRFreeMonitors(list);
        // Sorted by name, so that a server listing the same monitors in another order still
        // compares equal.
        std::sort(state.monitors.begin(), state.monitors.end());
        state.primaryOutput = XRRGetOutputPrimary(display_.get(), root_);
        return state;
    }

    // A source is built for each call, so the answer comes from the server as it is now and not
    // from anything the shield has kept.
    std::optional<std::uint32_t> mainDisplay() const {
        return Platform::RandrDisplaySource(PrivateDesktop::kDisplay).mainDisplayID();
    }

    // Members are destroyed in reverse order, so Ghostpane and the connection would go before the
    // server even if TearDown() had not cleared them.
    std::unique_ptr<PrivateDesktop> desktop_;
    std::unique_ptr<Display, Closer> display_;
    Window root_ = 0;
    std::filesystem::path folder_;
    std::unique_ptr<ChildProcess> ghostpane_;
};

// The single monitor PrivateDesktop sets up. Ghostpane's displays are expected to its right, so an
// x of 1920 or more means that a window is on a virtual display.
const Rect kPhysical{0, 0, 1920, 1080};

// One window of each kind the shield must tell apart goes through a whole cycle: apply, a pop-up
// on top of the covers, restore, and a second restore that must change nothing.
TEST_F(PrivacyShieldOnX, ApplyHidesThePhysicalMonitorAndRestorePutsEverythingBack) {
    const auto virtuals = startVirtualDisplays("1280x720", 1);
    ASSERT_EQ(virtuals.size(), 1u) << GhostpaneTesting::readFile(folder_ / "err");
    // Taken with the virtual display already present, since restore() is expected to leave that
    // display in place and give the primary role back.
    const ScreenState before = screenState();
    // Without a primary output at the start, the comparison after the restore would prove nothing
    // about the primary role.
    ASSERT_NE(before.primaryOutput, 0u);

    const Window plain = createWindow({200, 150, 400, 300});
    const Window maximized = createWindow({600, 400, 300, 200});
    sendState(maximized, 1, "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ");
    ASSERT_TRUE(eventually([&] { return isMaximized(maximized); }));
    const Window minimised = createWindow({100, 700, 200, 100});
    // This merely sends a request, so the test waits until the window manager has marked the
    // window as hidden.
    XIconifyWindow(display_.get(), minimised, DefaultScreen(display_.get()));
    XSync(display_.get(), False);
    ASSERT_TRUE(eventually([&] { return hasState(minimised, "_NET_WM_STATE_HIDDEN"); }));
    const Window fullScreen = createWindow({700, 700, 200, 100});
    sendState(fullScreen, 1, "_NET_WM_STATE_FULLSCREEN", "_NET_WM_STATE_FULLSCREEN");
    ASSERT_TRUE(eventually([&] { return hasState(fullScreen, "_NET_WM_STATE_FULLSCREEN"); }));
    const Window dock = createWindow({0, 1000, 1920, 80}, false, "_NET_WM_WINDOW_TYPE_DOCK");
    const Window own = createWindow({1000, 100, 500, 400}, true);
    // Expectations start from the frames as they are now and not from the sizes asked for, because
    // the window manager adds its decorations. Reading them after all the state changes keeps a
    // late change from spoiling them.
    const Rect dockFrame = *frame(dock);
    const Rect plainFrame = *frame(plain);
    const Rect maximizedFrame = *frame(maximized);
    const Rect ownFrame = *frame(own);
    // Shows that the screen has something to hide. On a screen that was black from the start, the
    // check for zero lit pixels below would pass without any cover.
    ASSERT_GT(litPixels(ownFrame), 0);

    X11PrivacyShield shield(PrivateDesktop::kDisplay);
    const auto result = shield.apply(virtuals, true);
    // Moved: the plain and the maximised window; left behind: the minimised
    // and the full-screen one; the dock and our own window are not considered.
    EXPECT_EQ(result, (DidadivuApp::Privacy::PrivacyShield::ApplyResult{2, 2, true, 0}));
    EXPECT_EQ(mainDisplay(), virtuals[0]);
    // Checked without a wait: the covers must hide the screen by the time apply() returns. The
    // window moves further down are polled, since the window manager carries them out later.
    EXPECT_EQ(litPixels(kPhysical), 0);

    // The plain window keeps its frame's offset, now from the virtual origin.
    const Rect expected{1920 + plainFrame.x, plainFrame.y, plainFrame.width, plainFrame.height};
    // A frame at x 200 is expected at 1920 + 200 = 2120, with y unchanged because the virtual
    // display starts at the top as well.
    EXPECT_TRUE(eventually([&] { return frame(plain) == expected; })) << testing::PrintToString(*frame(plain));
    // The exact frame is not compared, because a maximised window takes its size from the monitor
    // it is on, here the smaller 1280x720 one.
    EXPECT_TRUE(eventually([&] { return frame(maximized)->x >= 1920 && isMaximized(maximized); }))
        << testing::PrintToString(*frame(maximized));
    EXPECT_EQ(frame(own), ownFrame);
    EXPECT_EQ(frame(dock), dockFrame);
    // A left edge before 1920 means that it is still on the physical monitor, as the count of
    // windows left behind says.
    EXPECT_LT(frame(fullScreen)->x, 1920);

    // Covers take no input.
    ASSERT_EQ(shield.coverWindows().size(), 1u);
    // The count starts at -1, which the server cannot return, so a 0 proves that the call filled
    // it in. An input shape without rectangles lets clicks pass through to the windows below.
    int rectangles = -1, ordering = 0;
    XRectangle* input =
        XShapeGetRectangles(display_.get(), shield.coverWindows()[0], ShapeInput, &rectangles, &ordering);
    if (input) XFree(input);
    EXPECT_EQ(rectangles, 0);

    // A window that later appears on top of everything (a menu, a pop-up)
    // is covered again.
    XSetWindowAttributes popupAttributes{};
    // The window manager does not touch such a window, so it gets no help in keeping it below the
    // cover: the shield has to notice it by itself.
    popupAttributes.override_redirect = True;
    popupAttributes.background_pixel = WhitePixel(display_.get(), DefaultScreen(display_.get()));
    const Window later = XCreateWindow(display_.get(), root_, 300, 300, 300, 300, 0, CopyFromParent, InputOutput,
                                       CopyFromParent, CWOverrideRedirect | CWBackPixel, &popupAttributes);
    // Puts the white window at the top of the stack, above the cover, so that it is lit until the
    // cover is raised again.
    XMapRaised(display_.get(), later);
    XSync(display_.get(), False);
    EXPECT_TRUE(eventually([&] { return litPixels(kPhysical) == 0; })) << litPixels(kPhysical);

    // The monitors must be back when this returns, so they are compared at once. The windows are
    // moved by the window manager and get time to arrive.
    shield.restore();
    EXPECT_EQ(screenState(), before);
    EXPECT_TRUE(eventually([&] { return frame(plain) == plainFrame; })) << testing::PrintToString(*frame(plain));
    EXPECT_TRUE(eventually([&] { return frame(maximized) == maximizedFrame && isMaximized(maximized); }))
        << testing::PrintToString(*frame(maximized));
    // The test's own window did not move, so lit pixels in its frame show that the cover above it
    // is gone.
    EXPECT_TRUE(eventually([&] { return litPixels(ownFrame) > 0; }));
    EXPECT_TRUE(hasState(minimised, "_NET_WM_STATE_HIDDEN"));

    shield.restore();
    // That nothing happens cannot be waited for. The pause gives a wrong second move time to show
    // before the frames are compared.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(screenState(), before);
    EXPECT_EQ(frame(plain), plainFrame);
    EXPECT_EQ(frame(maximized), maximizedFrame);
    XDestroyWindow(display_.get(), later);
}

// The display left out of the call to apply() counts as physical, so there are two screens to
// cover and two to move windows to. The order of the list and the order on the desk differ on
// purpose, to show which of the two decides what.
TEST_F(PrivacyShieldOnX, EachPhysicalMonitorGoesToItsOwnVirtualDisplayFromTheLeft) {
    // Three Ghostpane monitors at x 1920, 3200 and 4480; the first stands in
    // for a second physical monitor.
    const auto displays = startVirtualDisplays("1280x720,1280x720,1280x720", 3);
    ASSERT_EQ(displays.size(), 3u) << GhostpaneTesting::readFile(folder_ / "err");
    const Window onScreen = createWindow({100, 120, 300, 200});
    // Fifty pixels into the first Ghostpane monitor, which starts at x 1920.
    const Window onSecond = createWindow({1920 + 50, 60, 300, 200});
    const Rect screenFrame = *frame(onScreen);
    const Rect secondFrame = *frame(onSecond);

    X11PrivacyShield shield(PrivateDesktop::kDisplay);
    // Reported in another order than left to right: the mapping is by position.
    const auto result = shield.apply({displays[2], displays[1]}, true);
    EXPECT_EQ(result, (DidadivuApp::Privacy::PrivacyShield::ApplyResult{2, 0, true, 0}));
    EXPECT_EQ(shield.coverWindows().size(), 2u);
    EXPECT_EQ(litPixels(kPhysical), 0);
    EXPECT_EQ(litPixels({1920, 0, 1280, 720}), 0);
    // The main display follows the list and not the position: the first one passed in becomes the
    // main one, although the other is further left.
    EXPECT_EQ(mainDisplay(), displays[2]);

    // The left screen goes to the left one of the two targets: a frame at x 100 ends up at 3300.
    const Rect toFirst{3200 + screenFrame.x, screenFrame.y, screenFrame.width, screenFrame.height};
    // The offset is taken from the window's own monitor: a frame at x 1970 is 50 into the second
    // screen and ends up at 4480 + 50 = 4530.
    const Rect toSecond{4480 + secondFrame.x - 1920, secondFrame.y, secondFrame.width, secondFrame.height};
    EXPECT_TRUE(eventually([&] { return frame(onScreen) == toFirst; })) << testing::PrintToString(*frame(onScreen));
    EXPECT_TRUE(eventually([&] { return frame(onSecond) == toSecond; })) << testing::PrintToString(*frame(onSecond));

    shield.restore();
    EXPECT_TRUE(eventually([&] { return frame(onScreen) == screenFrame && frame(onSecond) == secondFrame; }));
    EXPECT_NE(mainDisplay(), displays[2]);
}

// The real shield and the controller run together here. Input comes from a fake source, and the
// test plays the part of the host, which starts and ends Ghostpane when the controller asks for
// it.
TEST_F(PrivacyShieldOnX, APrivateSessionEndsOnLocalInputAndLeavesTheScreenAsItWas) {
    const ScreenState before = screenState();
    const Window window = createWindow({300, 200, 400, 300});
    const Rect windowFrame = *frame(window);

    X11PrivacyShield shield(PrivateDesktop::kDisplay);
    auto owned = std::make_unique<Fakes::FakeRawInputEventSource>();
    // Taken before the pointer is moved into the monitor, which owns the source from then on. The
    // reference is good for as long as the monitor lives.
    Fakes::FakeRawInputEventSource& source = *owned;
    DidadivuApp::Privacy::LocalInputMonitor monitor(std::move(owned));
    // Both lists are declared before the controller, because its sinks write to them and they have
    // to outlive it.
    std::vector<DidadivuDiagnostics::HostCommands::Command> commands;
    std::vector<QString> warnings;
    DidadivuApp::Privacy::PrivateSessionController::Sinks sinks;
    sinks.command = [&](const DidadivuDiagnostics::HostCommands::Command& command) { commands.push_back(command); };
    sinks.log = [&](DidadivuApp::Diagnostics::LogLevel level, const QString& message) {
        if (level != DidadivuApp::Diagnostics::LogLevel::info) warnings.push_back(message);
    };
    // Asks the real server. One physical monitor is active when the wish arrives, which is why the
    // controller is expected to request one display.
    sinks.activeDisplayIDs = [] {
        std::vector<std::uint32_t> ids;
        for (const auto& d : Platform::RandrDisplaySource(PrivateDesktop::kDisplay).displays()) {
            ids.push_back(d.displayID);
        }
        return ids;
    };
    sinks.moveWindowsToVirtualDisplay = [] { return true; };
    DidadivuApp::Privacy::PrivateSessionController controller(shield, monitor, sinks);

    // Standing in for the host: the commands it would act on.
    auto host = [&] {
        // The list is emptied before the commands are acted on. Calls into the controller can add
        // new commands through the sink, and growing the vector during the loop would make its
        // iterators invalid.
        for (const auto& command : std::exchange(commands, {})) {
            const auto* displays = std::get_if<DidadivuDiagnostics::HostCommands::SetVirtualDisplays>(&command);
            if (!displays) continue;
            const int count = static_cast<int>(displays->count);
            if (count > 0) {
                const auto ids = startVirtualDisplays("1920x1080", static_cast<std::size_t>(count));
                controller.virtualDisplaysChanged(ids);
            } else if (ghostpane_) {
                ghostpane_->signal(SIGTERM);
                ghostpane_->waitForExit(10s);
                ghostpane_.reset();
                controller.virtualDisplaysRemoved();
            }
        }
    };

    controller.connectionAccepted();
    // The wish alone shields nothing. It leads to a request for displays, and the shield goes up
    // inside host(), when the new displays are reported.
    controller.privacyModeRequested(true);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0],
              DidadivuDiagnostics::HostCommands::Command(DidadivuDiagnostics::HostCommands::SetVirtualDisplays{1}));
    host();
    ASSERT_TRUE(controller.isShielded());
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(litPixels(kPhysical), 0);
    EXPECT_TRUE(eventually([&] { return frame(window)->x >= 1920; }));

    // Somebody moves the host's mouse: one disconnect, the screen comes back.
    source.emit({RawInputEvent::Kind::motion, 0, 6, false});
    source.emit({RawInputEvent::Kind::motion, 0, 6, false});
    EXPECT_TRUE(eventually([&] { return !commands.empty(); }));
    // One more round of events, so that a second disconnect still in the queue would show up in
    // the count below.
    QCoreApplication::processEvents();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0], DidadivuDiagnostics::HostCommands::Command(
                               DidadivuDiagnostics::HostCommands::DisconnectClient{"host_local_input"}));
    commands.clear();
    EXPECT_TRUE(eventually([&] { return frame(window) == windowFrame; }));
    EXPECT_GT(litPixels(windowFrame), 0);

    // The host reports the end; the displays go.
    controller.clientDisconnected(QStringLiteral("host_local_input"));
    host();
    EXPECT_FALSE(ghostpane_);
    EXPECT_EQ(screenState(), before);
}

// At the time of the restore the window's virtual display no longer exists, so the shield must
// manage with what it noted during apply().
TEST_F(PrivacyShieldOnX, AVirtualDisplayGoneBeforeTheRestoreLeavesNothingBehind) {
    const ScreenState withoutVirtual = screenState();
    const auto virtuals = startVirtualDisplays("1280x720", 1);
    ASSERT_EQ(virtuals.size(), 1u);
    const Window window = createWindow({150, 250, 300, 200});
    const Rect windowFrame = *frame(window);
    X11PrivacyShield shield(PrivateDesktop::kDisplay);
    EXPECT_EQ(shield.apply(virtuals, true).moved, 1);
    EXPECT_TRUE(eventually([&] { return frame(window)->x >= 1920; }));

    // The host ended Ghostpane first (a stop of the host, for one).
    ghostpane_->signal(SIGTERM);
    // Waits for the exit, so that the restore really runs without the display; a mere signal would
    // leave that to chance.
    ASSERT_TRUE(ghostpane_->waitForExit(10s));
    ghostpane_.reset();
    shield.restore();
    EXPECT_EQ(screenState(), withoutVirtual);
    EXPECT_EQ(mainDisplay(), Platform::RandrDisplaySource(PrivateDesktop::kDisplay).displays().at(0).displayID);
    EXPECT_TRUE(eventually([&] { return frame(window) == windowFrame; })) << testing::PrintToString(*frame(window));
    EXPECT_GT(litPixels(windowFrame), 0);
}

// No window to move and no window manager both give a count of zero. The third value of the result
// tells them apart, and it must not be worked out from an empty list of windows.
TEST_F(PrivacyShieldOnX, AWindowManagerWithoutWindowsIsStillAWindowManager) {
    const auto virtuals = startVirtualDisplays("1280x720", 1);
    ASSERT_EQ(virtuals.size(), 1u);
    X11PrivacyShield shield(PrivateDesktop::kDisplay);
    EXPECT_EQ(shield.apply(virtuals, true), (DidadivuApp::Privacy::PrivacyShield::ApplyResult{0, 0, true, 0}));
}

// Runs on the same desktop with openbox left out.
class PrivacyShieldWithoutWindowManager : public PrivacyShieldOnX {
protected:
    void SetUp() override { startDesktop(false); }
};

TEST_F(PrivacyShieldWithoutWindowManager, WindowsStayButTheScreensAreStillCovered) {
    const auto virtuals = startVirtualDisplays("1280x720", 1);
    ASSERT_EQ(virtuals.size(), 1u);
    Display* d = display_.get();
    XSetWindowAttributes attributes{};
    attributes.background_pixel = WhitePixel(d, DefaultScreen(d));
    // Made by hand, because createWindow() waits for a window manager to take the window over.
    // With none running, the server maps it directly.
    const Window window = XCreateWindow(d, root_, 50, 50, 300, 300, 0, CopyFromParent, InputOutput, CopyFromParent,
                                        CWBackPixel, &attributes);
    XMapWindow(d, window);
    // No sync is needed: the pixels are read over the same connection, and the server handles its
    // requests in order, the map first.
    ASSERT_GT(litPixels({50, 50, 300, 300}), 0);

    X11PrivacyShield shield(PrivateDesktop::kDisplay);
    const auto result = shield.apply(virtuals, true);
    // Covering does not depend on a window manager. No window is counted as moved or left behind,
    // and the third value reports why.
    EXPECT_EQ(result, (DidadivuApp::Privacy::PrivacyShield::ApplyResult{0, 0, false, 0}));
    EXPECT_EQ(litPixels(kPhysical), 0);
    shield.restore();
    EXPECT_GT(litPixels({50, 50, 300, 300}), 0);
}

}  // namespace
