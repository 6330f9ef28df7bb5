/*
 * Starts an X server, gives it a known screen and takes it down again. The constructor goes
 * through lock, checks, server, screen mode and window manager in that order; a step it cannot do
 * without leaves a message in failure_ and ends the construction early, so callers read failure()
 * before they connect. Readiness is found by polling with short-lived connections and not by fixed
 * pauses. The destructor goes backwards and gives up the lock last.
 */
#pragma once

// An X server of the test's own (:130 unless another number is given; never
// the shared :99): Xvfb with a large framebuffer shrunk to one 1920x1080
// monitor, as the test services start theirs, and optionally openbox as the
// window manager. A lock file per display keeps two test processes from
// using it at once; everything is stopped again on destruction.
#include <X11/Xlib.h>
#include <sys/file.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "Ghostpane/ChildProcess.h"

namespace AppTesting {

using namespace std::chrono_literals;

// An object whose start failed is still a valid one: the destructor stops whatever was started and
// closes the lock.
class PrivateDesktop {
public:
    // The display the privacy shield tests use.
    static constexpr const char* kDisplay = ":130";

    // The default number has to agree with kDisplay, since the tests build the desktop with the
    // one and connect with the other.
    explicit PrivateDesktop(bool withWindowManager, int number = 130)
        : number_(std::to_string(number)), name_(":" + number_) {
        // O_CLOEXEC keeps the descriptor out of the started programs. An inherited one would hold
        // the lock for as long as such a program ran, even after this process had ended.
        lockFd_ =
            ::open(("/tmp/didadivu-app-display-" + number_ + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        // Waits until another holder lets go and does not fail. The same goes within one process:
        // a second desktop for the same number, made while the first still exists, would wait
        // forever.
        if (lockFd_ < 0 || ::flock(lockFd_, LOCK_EX) != 0) {
            failure_ = "cannot take the lock of display " + name_;
            return;
        }
        if (std::system("command -v Xvfb >/dev/null 2>&1") != 0) {
            failure_ = "Xvfb is not installed";
            return;
        }
        // Has to come before the two unlinks. They clear away what a killed server may have left,
        // and would cut off a server that is still running.
        if (answers()) {
            failure_ = "another X server already answers on " + name_;
            return;
        }
        ::unlink(("/tmp/.X" + number_ + "-lock").c_str());
        ::unlink(("/tmp/.X11-unix/X" + number_).c_str());
        // The size is the limit to which the screen can grow later: 5760 is room for the 1920
        // monitor and three of 1280 beside it. Without -noreset the server would start afresh
        // whenever its last client left, and the probes in answers() come and go as just such
        // clients.
        xvfb_ = std::make_unique<GhostpaneTesting::ChildProcess>(
            std::vector<std::string>{"/usr/bin/Xvfb", name_, "-screen", "0", "5760x2160x24", "+extension", "RANDR",
                                     "-nolisten", "tcp", "-noreset"},
            GhostpaneTesting::environmentWith({}), "/dev/null", "/dev/null");
        if (!GhostpaneTesting::eventually([this] { return answers(); }, 15s)) {
            failure_ = "Xvfb did not start on " + name_;
            return;
        }
        const std::string xrandr = "DISPLAY=" + name_ + " xrandr ";
        // The results of this step and the next are not looked at. If the mode could not be made
        // or added, the command that switches to it fails, and that one is checked.
        [[maybe_unused]] int ignored =
            std::system((xrandr + "--newmode 1920x1080 148.50 1920 2008 2052 2200 1080 1084 1089 1125 +hsync "
                                  "+vsync >/dev/null 2>&1")
                            .c_str());
        ignored = std::system((xrandr + "--addmode screen 1920x1080 >/dev/null 2>&1").c_str());
        if (std::system(
                (xrandr + "--output screen --mode 1920x1080 --fb 1920x1080 --primary >/dev/null 2>&1").c_str()) != 0) {
            failure_ = "cannot shrink the screen of " + name_;
            return;
        }
        // Comes after the change of size, so that openbox starts on the screen the tests use.
        if (withWindowManager) startWindowManager();
    }

    // The window manager goes while its server still answers. The lock is closed last, so that a
    // process waiting for it does not find the old server still running.
    ~PrivateDesktop() {
        stopWindowManager();
        if (xvfb_) {
            xvfb_->signal(SIGTERM);
            if (!xvfb_->waitForExit(10s)) xvfb_->signal(SIGKILL);
            xvfb_.reset();
        }
        if (lockFd_ >= 0) ::close(lockFd_);
    }

    PrivateDesktop(const PrivateDesktop&) = delete;
    PrivateDesktop& operator=(const PrivateDesktop&) = delete;

    // Empty when the desktop is up.
    const std::string& failure() const { return failure_; }
    // The display name, ":130" by default.
    const std::string& name() const { return name_; }

    // Waits in two stages: first for the properties openbox publishes, then for proof that it
    // takes over a window. Failure is reported through failure() alone. A running openbox has to
    // be stopped first, since a display takes one window manager at a time.
    void startWindowManager() {
        openbox_ = std::make_unique<GhostpaneTesting::ChildProcess>(
            std::vector<std::string>{"/usr/bin/openbox", "--sm-disable"},
            GhostpaneTesting::environmentWith({{"DISPLAY", name_}}), "/dev/null", "/dev/null");
        if (!GhostpaneTesting::eventually([this] { return windowManagerReady(); }, 15s) || !windowManagerManages()) {
            failure_ = "openbox did not start on " + name_;
        }
    }

    // Does nothing when none is running, so the destructor can call it in every case.
    void stopWindowManager() {
        if (!openbox_) return;
        openbox_->signal(SIGTERM);
        if (!openbox_->waitForExit(10s)) openbox_->signal(SIGKILL);
        openbox_.reset();
    }

private:
    struct Closer {
        void operator()(Display* d) const { XCloseDisplay(d); }
    };

    // Each probe opens a connection of its own and closes it on return, whether or not the server
    // is up.
    bool answers() const {
        std::unique_ptr<Display, Closer> display(XOpenDisplay(name_.c_str()));
        return display != nullptr;
    }

    // Maps a probe window until openbox lists it as a client: a map request
    // sent while it is still starting may go unanswered.
    bool windowManagerManages() const {
        std::unique_ptr<Display, Closer> display(XOpenDisplay(name_.c_str()));
        if (!display) return false;
        Display* d = display.get();
        const Window probe = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
        bool managed = false;
        // Up to ten tries of one second each. The unmap matters from the second try on: mapping a
        // window that is already mapped sends no new request to the window manager.
        for (int attempt = 0; attempt < 10 && !managed; ++attempt) {
            XUnmapWindow(d, probe);
            XMapWindow(d, probe);
            XSync(d, False);
            managed = GhostpaneTesting::eventually([&] { return isClient(d, probe); }, 1s);
        }
        XDestroyWindow(d, probe);
        XSync(d, False);
        return managed;
    }

    static bool isClient(Display* d, Window window) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char* data = nullptr;
        // A missing property gives no data and format 0, and so counts as not listed. Up to 1024
        // entries are read.
        XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_CLIENT_LIST", False), 0, 1024, False,
                           AnyPropertyType, &type, &format, &count, &remaining, &data);
        bool found = false;
        if (data && format == 32) {
            // Xlib hands out 32-bit items as an array of long, whatever the size of long.
            const auto* items = reinterpret_cast<const unsigned long*>(data);
            found = std::find(items, items + count, window) != items + count;
        }
        if (data) XFree(data);
        return found;
    }

    bool windowManagerReady() const {
        std::unique_ptr<Display, Closer> display(XOpenDisplay(name_.c_str()));
        if (!display) return false;
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char* data = nullptr;
        const int status = XGetWindowProperty(display.get(), DefaultRootWindow(display.get()),
                                              XInternAtom(display.get(), "_NET_SUPPORTING_WM_CHECK", False), 0, 1,
                                              False, AnyPropertyType, &type, &format, &count, &remaining, &data);
        // Xlib allocates a buffer even for an empty property, so both reads free theirs.
        if (data) XFree(data);
        if (status != Success || count != 1) return false;
        // openbox publishes its client list once it manages windows; a window
        // mapped before that can be missed.
        data = nullptr;
        // A length of 0 fetches no entries; the question is whether the property exists. Its type
        // tells, so a list without any windows counts as ready too.
        const int list = XGetWindowProperty(display.get(), DefaultRootWindow(display.get()),
                                            XInternAtom(display.get(), "_NET_CLIENT_LIST", False), 0, 0, False,
                                            AnyPropertyType, &type, &format, &count, &remaining, &data);
        if (data) XFree(data);
        return list == Success && type != None;
    }

    // Has to stay before name_, which is built from it: 130 becomes ":130".
    std::string number_;
    std::string name_;
    // Stays -1 if the lock file could not be opened, and the destructor then has nothing to close.
    int lockFd_ = -1;
    std::string failure_;
    std::unique_ptr<GhostpaneTesting::ChildProcess> xvfb_;
    std::unique_ptr<GhostpaneTesting::ChildProcess> openbox_;
};

}  // namespace AppTesting
