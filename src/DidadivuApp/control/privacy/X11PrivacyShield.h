#pragma once

#include <memory>
#include <optional>
#include <string>

#include "DidadivuApp/control/privacy/EwmhWindowMover.h"
#include "DidadivuApp/control/privacy/PrivacyShield.h"
#include "DidadivuApp/control/privacy/X11CoverWindows.h"
#include "DidadivuApp/control/privacy/X11PrimaryMonitor.h"
#include "Platform/X11Connection.h"

class QSocketNotifier;

namespace DidadivuApp::Privacy {

// The privacy shield of an X11 session, on a connection of its own: the
// RandR primary flag moves to the first virtual display, the window manager
// moves other applications' windows onto the virtual displays, and black
// override-redirect windows cover every physical monitor. While covers are
// up, every window that appears or is restacked puts them on top again (the
// connection is watched from the thread that created the shield).
class X11PrivacyShield final : public PrivacyShield {
public:
    // `displayName` empty means $DISPLAY. The display is opened at the first
    // apply(), so an app without X still starts.
    explicit X11PrivacyShield(std::string displayName = {});
    ~X11PrivacyShield() override;
    X11PrivacyShield(const X11PrivacyShield&) = delete;
    X11PrivacyShield& operator=(const X11PrivacyShield&) = delete;

    ApplyResult apply(const std::vector<std::uint32_t>& virtualDisplayIDs, bool moveExistingWindows) override;
    void restore() override;

    // Handles the X events received so far (raising the covers when another
    // window appeared). Runs by itself from the event loop.
    void processPendingEvents();

    // The cover windows now up (for tests and diagnostics).
    const std::vector<unsigned long>& coverWindows() const { return covers_.windows(); }

private:
    bool ensureConnection();

    std::string displayName_;
    std::optional<Platform::X11Connection> connection_;
    std::unique_ptr<QSocketNotifier> notifier_;
    X11CoverWindows covers_;
    X11PrimaryMonitor primary_;
    EwmhWindowMover windows_;
};

}  // namespace DidadivuApp::Privacy
