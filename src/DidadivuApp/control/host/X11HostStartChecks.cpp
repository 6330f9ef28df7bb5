/*
 * Answers the two start questions by trying them out on an X connection opened anew for each call:
 * a query for the XTEST extension, and a grab of one pixel of the root window. Without a
 * connection both answer false.
 */
#include "DidadivuApp/control/host/HostStartChecks.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include "Platform/X11Connection.h"
#include "Platform/X11ErrorTrap.h"

namespace DidadivuApp::Host {
namespace {

class X11HostStartChecks final : public HostStartChecks {
public:
    bool inputInjectionAvailable() override {
        try {
            auto connection = Platform::X11Connection::open();
            int eventBase = 0, errorBase = 0, major = 0, minor = 0;
            return XTestQueryExtension(connection.display(), &eventBase, &errorBase, &major, &minor) == True;
        } catch (const Platform::X11ConnectionError&) {
            return false;
        }
    }

    bool screenCaptureAvailable() override {
        try {
            auto connection = Platform::X11Connection::open();
            Display* display = connection.display();
            XImage* image = nullptr;
            {
                // XGetImage reports a refusal as an X error, which would end the process under
                // Xlib's default handler, so the grab runs inside a trap.
                Platform::X11ErrorTrap trap(display);
                image = XGetImage(display, connection.root(), 0, 0, 1, 1, AllPlanes, ZPixmap);
                // An image that came with an error is destroyed here, so that afterwards a
                // non-null image is the one sign of success.
                if (trap.check().has_value() && image != nullptr) {
                    XDestroyImage(image);
                    image = nullptr;
                }
            }
            if (image == nullptr) return false;
            XDestroyImage(image);
            return true;
        } catch (const Platform::X11ConnectionError&) {
            return false;
        }
    }
};

}  // namespace

std::shared_ptr<HostStartChecks> HostStartChecks::x11() { return std::make_shared<X11HostStartChecks>(); }

}  // namespace DidadivuApp::Host
