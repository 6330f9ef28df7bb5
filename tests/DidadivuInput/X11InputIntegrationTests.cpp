// Injects through XTest into the X server of scripts/test-services and
// checks what a test window receives, and that XInput2 sees every event
// coming from an XTEST device.
#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool) break its headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "DidadivuDiagnostics/LineWriter.h"
#include "DidadivuInput/InputInjector.h"
#include "Platform/X11InputSink.h"
#include "Platform/X11RawInputMonitor.h"
#include "fakes/FakeTextFocusProbe.h"
#include "fakes/ManualClock.h"

namespace DidadivuInput {
namespace {

using DidadivuProtocol::InputEventType;
using Platform::DisplayFrame;
using Platform::RawInputEvent;
using Platform::X11InputSink;
using Platform::X11RawInputMonitor;
using namespace std::chrono_literals;

// Always the server of scripts/test-services, never the desktop that
// $DISPLAY may name: these tests type, click and copy.
std::string testDisplayName() { return ":99"; }

class X11InputIntegrationTest : public ::testing::Test {
protected:
    static constexpr int windowX = 200, windowY = 150, windowWidth = 640, windowHeight = 480;

    Display* dpy = nullptr;
    Window window = 0;
    std::shared_ptr<Fakes::ManualClock> clock = std::make_shared<Fakes::ManualClock>();
    std::shared_ptr<X11InputSink> sink;
    std::unique_ptr<InputInjector> injector;
    X11RawInputMonitor rawMonitor{testDisplayName()};
    std::mutex rawMutex;
    std::vector<RawInputEvent> rawEvents;
    std::FILE* lineFile = std::tmpfile();
    DidadivuDiagnostics::LineWriter lines{lineFile};

    void SetUp() override {
        dpy = XOpenDisplay(testDisplayName().c_str());
        if (!dpy) GTEST_SKIP() << "no X server at " << testDisplayName() << " (run scripts/test-services start)";
        int a = 0, b = 0, c = 0, d = 0;
        if (!XTestQueryExtension(dpy, &a, &b, &c, &d)) GTEST_SKIP() << "the X server lacks XTEST";
        clearLeftoverSpareKeys();

        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                                PointerMotionMask | StructureNotifyMask;
        window =
            XCreateWindow(dpy, DefaultRootWindow(dpy), windowX, windowY, windowWidth, windowHeight, 0, CopyFromParent,
                          InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
        XMapRaised(dpy, window);
        waitFor([](const XEvent& e) { return e.type == MapNotify; });
        XSetInputFocus(dpy, window, RevertToParent, CurrentTime);
        XWarpPointer(dpy, None, DefaultRootWindow(dpy), 0, 0, 0, 0, 0, 0);
        XSync(dpy, False);

        rawMonitor.start([this](const RawInputEvent& e) {
            std::lock_guard lock(rawMutex);
            rawEvents.push_back(e);
        });
        sink = std::make_shared<X11InputSink>(testDisplayName(), clock);
        injector = std::make_unique<InputInjector>(sink, std::make_shared<Fakes::FakeTextFocusProbe>(), lines);
        injector->setSelectedDisplayFrame(DisplayFrame{windowX, windowY, windowWidth, windowHeight});
        drain();
    }

    void TearDown() override {
        rawMonitor.stop();
        injector.reset();
        sink.reset();
        if (dpy) {
            if (window) XDestroyWindow(dpy, window);
            XCloseDisplay(dpy);
        }
        std::fclose(lineFile);
    }

    // Characters these tests type on spare keycodes; the US map lacks them.
    static constexpr KeySym eacute = XK_eacute, emoji = 0x0101F600, euro = 0x010020AC;

    // A test process that died before its sink was destroyed (a crash, a
    // timeout) leaves its spare keycodes mapped on the shared server, and the
    // characters would then no longer need spare keys. Empties every code
    // that carries nothing but such a character.
    void clearLeftoverSpareKeys() {
        int min = 0, max = 0, per = 0;
        XDisplayKeycodes(dpy, &min, &max);
        KeySym* map = XGetKeyboardMapping(dpy, static_cast<KeyCode>(min), max - min + 1, &per);
        if (!map) return;
        for (int code = min; code <= max; ++code) {
            bool leftover = false, other = false;
            for (int i = 0; i < per; ++i) {
                const KeySym keysym = map[(code - min) * per + i];
                if (keysym == eacute || keysym == emoji || keysym == euro) {
                    leftover = true;
                } else if (keysym != NoSymbol) {
                    other = true;
                }
            }
            if (leftover && !other) {
                KeySym empty = NoSymbol;
                XChangeKeyboardMapping(dpy, code, 1, &empty, 1);
            }
        }
        XFree(map);
        XSync(dpy, False);
    }

    // Reads the test window's events until `done` holds for one of them and
    // returns the events read, that one last; after two seconds without it,
    // fails and returns nothing (callers assert the result is not empty
    // before they look at it).
    std::vector<XEvent> waitFor(const std::function<bool(const XEvent&)>& done) {
        std::vector<XEvent> seen;
        const auto deadline = std::chrono::steady_clock::now() + 2s;
        while (std::chrono::steady_clock::now() < deadline) {
            while (XPending(dpy) > 0) {
                XEvent e;
                XNextEvent(dpy, &e);
                if (e.type == MappingNotify) {
                    XRefreshKeyboardMapping(&e.xmapping);
                    continue;
                }
                seen.push_back(e);
                if (done(e)) return seen;
            }
            std::this_thread::sleep_for(5ms);
        }
        ADD_FAILURE() << "timed out waiting for an X event";
        return {};
    }

    void drain() {
        XSync(dpy, False);
        std::this_thread::sleep_for(50ms);
        while (XPending(dpy) > 0) {
            XEvent e;
            XNextEvent(dpy, &e);
            if (e.type == MappingNotify) XRefreshKeyboardMapping(&e.xmapping);
        }
    }

    void inject(InputEvent e) { injector->injectEvent(e); }
    static InputEvent mouse(InputEventType type, double x, double y, std::optional<std::int64_t> button = {}) {
        InputEvent e;
        e.eventType = type;
        e.x = x;
        e.y = y;
        e.button = button;
        return e;
    }
    static InputEvent key(InputEventType type, std::int64_t code, std::int64_t flags) {
        InputEvent e;
        e.eventType = type;
        e.keyCode = code;
        e.modifierFlags = flags;
        return e;
    }

    unsigned maskOf(KeySym keysym) {
        const KeyCode code = XKeysymToKeycode(dpy, keysym);
        XModifierKeymap* map = XGetModifierMapping(dpy);
        unsigned mask = 0;
        for (int m = 0; m < 8; ++m) {
            for (int k = 0; k < map->max_keypermod; ++k) {
                if (code != 0 && map->modifiermap[m * map->max_keypermod + k] == code) mask = 1u << m;
            }
        }
        XFreeModifiermap(map);
        return mask;
    }

    // The keysym a key press stands for, the way a client reads it.
    static KeySym typedKeysym(XKeyEvent event) { return XLookupKeysym(&event, (event.state & ShiftMask) ? 1 : 0); }

    // Waits until the raw monitor has seen at least `count` events and
    // checks that every event it saw came from an XTEST device.
    void expectRawEventsInjected(std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + 2s;
        for (;;) {
            {
                std::lock_guard lock(rawMutex);
                if (rawEvents.size() >= count || std::chrono::steady_clock::now() > deadline) break;
            }
            std::this_thread::sleep_for(5ms);
        }
        std::lock_guard lock(rawMutex);
        EXPECT_GE(rawEvents.size(), count);
        for (const RawInputEvent& e : rawEvents) {
            EXPECT_TRUE(e.injected) << "raw event from device " << e.sourceId << " is not from XTEST";
        }
    }
};

TEST_F(X11InputIntegrationTest, PointerMovesClicksAndDragsArriveAtTheWindow) {
    inject(mouse(InputEventType::mouseMove, 0.5, 0.5));
    auto events = waitFor([](const XEvent& e) { return e.type == MotionNotify; });
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().xmotion.x, 320);
    EXPECT_EQ(events.back().xmotion.y, 240);

    // Client button 1 is the right button; moves while it is held are drags.
    inject(mouse(InputEventType::mouseDown, 0.5, 0.5, 1));
    events = waitFor([](const XEvent& e) { return e.type == ButtonPress; });
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().xbutton.button, 3u);
    inject(mouse(InputEventType::mouseMove, 0.75, 0.25));
    events = waitFor([](const XEvent& e) { return e.type == MotionNotify; });
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().xmotion.x, 480);
    EXPECT_EQ(events.back().xmotion.y, 120);
    EXPECT_TRUE(events.back().xmotion.state & Button3Mask);
    inject(mouse(InputEventType::mouseUp, 0.75, 0.25, 1));
    events = waitFor([](const XEvent& e) { return e.type == ButtonRelease; });
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().xbutton.button, 3u);
    inject(mouse(InputEventType::mouseMove, 0.1, 0.1));
    events = waitFor([](const XEvent& e) { return e.type == MotionNotify; });
    ASSERT_FALSE(events.empty());
    EXPECT_FALSE(events.back().xmotion.state & (Button1Mask | Button2Mask | Button3Mask));

    // Far edges stay inside the window.
    inject(mouse(InputEventType::mouseMove, 1, 1));
    events = waitFor([](const XEvent& e) { return e.type == MotionNotify; });
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().xmotion.x, windowWidth - 1);
    EXPECT_EQ(events.back().xmotion.y, windowHeight - 1);

    // Two pixels up in the frame: scroll deltas become wheel clicks.
    InputEvent scroll = mouse(InputEventType::mouseScroll, 0.5, 0.5);
    scroll.scrollDeltaX = -40;
    scroll.scrollDeltaY = 80;
    inject(scroll);
    std::vector<unsigned> wheel;
    waitFor([&](const XEvent& e) {
        if (e.type == ButtonPress) wheel.push_back(e.xbutton.button);
        return wheel.size() == 3;
    });
    EXPECT_EQ(wheel, (std::vector<unsigned>{4, 4, 7}));
    expectRawEventsInjected(8);
}

TEST_F(X11InputIntegrationTest, KeysWithModifierFlagsArriveAsTheTableSays) {
    const unsigned shift = maskOf(XK_Shift_L);
    const unsigned super = maskOf(XK_Super_L);
    ASSERT_NE(super, 0u) << "Super_L is no modifier on this server";
    // Android 29 is Mac key 0, "a"; 9 = shift + command.
    inject(key(InputEventType::keyDown, 29, 9));
    inject(key(InputEventType::keyUp, 29, 9));
    std::vector<XKeyEvent> presses;
    waitFor([&](const XEvent& e) {
        if (e.type == KeyPress) presses.push_back(e.xkey);
        return e.type == KeyRelease && XLookupKeysym(const_cast<XKeyEvent*>(&e.xkey), 0) == XK_Shift_L;
    });
    ASSERT_EQ(presses.size(), 3u);
    EXPECT_EQ(XLookupKeysym(&presses[0], 0), static_cast<KeySym>(XK_Shift_L));
    EXPECT_EQ(XLookupKeysym(&presses[1], 0), static_cast<KeySym>(XK_Super_L));
    EXPECT_EQ(XLookupKeysym(&presses[2], 0), static_cast<KeySym>(XK_a));
    EXPECT_EQ(presses[2].state & (shift | super), shift | super);

    // Rows that share a Mac code, and keys beyond the letters.
    const std::vector<std::pair<std::int64_t, KeySym>> rows{{66, XK_Return}, {19, XK_Up},         {126, XK_Up},
                                                            {131, XK_F1},    {113, XK_Control_L}, {114, XK_Control_L}};
    for (auto [code, keysym] : rows) {
        SCOPED_TRACE(code);
        inject(key(InputEventType::keyDown, code, 0));
        inject(key(InputEventType::keyUp, code, 0));
        auto events = waitFor([](const XEvent& e) { return e.type == KeyRelease; });
        ASSERT_FALSE(events.empty());
        ASSERT_EQ(events.front().type, KeyPress);
        EXPECT_EQ(XLookupKeysym(&events.front().xkey, 0), keysym);
    }
    expectRawEventsInjected(6 + 2 * rows.size());
}

TEST_F(X11InputIntegrationTest, TextArrivesCharacterForCharacterAndSpareKeysAreRestoredLater) {
    InputEvent text;
    text.eventType = InputEventType::textInput;
    text.text = "h\xC3\xA9llo \xF0\x9F\x98\x80!";
    inject(text);
    std::vector<KeySym> typed;
    waitFor([&](const XEvent& e) {
        if (e.type == KeyPress) {
            const KeySym keysym = typedKeysym(e.xkey);
            if (keysym != XK_Shift_L) typed.push_back(keysym);
        }
        return typed.size() == 8;
    });
    EXPECT_EQ(typed, (std::vector<KeySym>{XK_h, XK_eacute, XK_l, XK_l, XK_o, XK_space, emoji, XK_exclam}));

    const auto serverCarries = [this](KeySym keysym) {
        int min = 0, max = 0, per = 0;
        XDisplayKeycodes(dpy, &min, &max);
        KeySym* map = XGetKeyboardMapping(dpy, static_cast<KeyCode>(min), max - min + 1, &per);
        bool found = false;
        for (int i = 0; i < (max - min + 1) * per; ++i) found = found || map[i] == keysym;
        XFree(map);
        return found;
    };
    // The characters stay mapped while clients may still read their keys.
    EXPECT_EQ(sink->spareKeysInUse(), 2u);
    EXPECT_TRUE(serverCarries(emoji));
    clock->advance(X11InputSink::spareKeyHold);
    sink->restoreIdleSpareKeys();
    EXPECT_EQ(sink->spareKeysInUse(), 0u);
    // The sink's connection only flushed the change; the server may handle
    // this connection's requests before it has read that one's.
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while ((serverCarries(emoji) || serverCarries(XK_eacute)) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_FALSE(serverCarries(emoji));
    EXPECT_FALSE(serverCarries(XK_eacute));
    expectRawEventsInjected(16);
}

TEST_F(X11InputIntegrationTest, DestroyingTheSinkRestoresSpareKeys) {
    InputEvent text;
    text.eventType = InputEventType::textInput;
    text.text = "\xE2\x82\xAC";  // euro sign, not in the US map
    inject(text);
    waitFor([](const XEvent& e) { return e.type == KeyRelease; });
    injector.reset();
    sink.reset();
    int min = 0, max = 0, per = 0;
    XDisplayKeycodes(dpy, &min, &max);
    KeySym* map = XGetKeyboardMapping(dpy, static_cast<KeyCode>(min), max - min + 1, &per);
    for (int i = 0; i < (max - min + 1) * per; ++i) EXPECT_NE(map[i], euro);
    XFree(map);
}

TEST_F(X11InputIntegrationTest, JogMovesThePointerRelativeToWhereItIs) {
    inject(mouse(InputEventType::mouseMove, 0.5, 0.5));
    waitFor([](const XEvent& e) { return e.type == MotionNotify; });
    InputEvent jog;
    jog.eventType = InputEventType::mouseJog;
    jog.scrollDeltaX = 15;
    jog.scrollDeltaY = -30;
    inject(jog);
    auto events = waitFor([](const XEvent& e) { return e.type == MotionNotify; });
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().xmotion.x, 335);
    EXPECT_EQ(events.back().xmotion.y, 210);
    expectRawEventsInjected(2);
}

}  // namespace
}  // namespace DidadivuInput
