/*
 * Reads stills and geometry of the X root window over one connection and opens MIT-SHM streams for
 * repeated reads. The lock covers each request together with its error check, so calls from
 * several threads do not mix on that connection. Failures are sorted into permanent ones, which
 * the same request would meet again, and temporary ones.
 */
#include "DidadivuCapture/X11ScreenSource.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "DidadivuCapture/X11PixelFormat.h"
#include "DidadivuCapture/X11ShmStream.h"
#include "Platform/X11ErrorTrap.h"

namespace DidadivuCapture {

X11ScreenSource::X11ScreenSource(const std::string& displayName)
    : connection_(Platform::X11Connection::open(displayName)) {}

// Reads one pixel at the origin through snapshot(), so the pixel format is tested too: a 16-bit
// screen gives false even though XGetImage works.
bool X11ScreenSource::canReadScreen() { return snapshot(Platform::DisplayRect{0, 0, 1, 1}).isSuccess(); }

std::optional<Platform::DisplayRect> X11ScreenSource::screenBounds() {
    std::lock_guard lock(mutex_);
    Display* display = connection_.display();
    Platform::X11ErrorTrap trap(display);
    Window rootReturn = 0;
    int x = 0;
    int y = 0;
    unsigned width = 0;
    unsigned height = 0;
    unsigned border = 0;
    unsigned depth = 0;
    const Status ok = XGetGeometry(display, connection_.root(), &rootReturn, &x, &y, &width, &height, &border, &depth);
    // XGetGeometry waits for its reply, so an error has already arrived and no extra sync is
    // needed.
    if (trap.checkWithoutSync() || !ok || width == 0 || height == 0) return std::nullopt;
    return Platform::DisplayRect{0, 0, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
}

ScreenGrab X11ScreenSource::snapshot(const Platform::DisplayRect& rect) {
    if (rect.isEmpty()) return ScreenGrab::permanentFailure("empty rectangle");
    XImage* raw = nullptr;
    {
        std::lock_guard lock(mutex_);
        Display* display = connection_.display();
        Platform::X11ErrorTrap trap(display);
        raw = XGetImage(display, connection_.root(), rect.x, rect.y, static_cast<unsigned>(rect.width),
                        static_cast<unsigned>(rect.height), AllPlanes, ZPixmap);
        if (auto error = trap.checkWithoutSync()) {
            // No smart pointer owns the image yet, so this path has to free it by hand.
            if (raw) XDestroyImage(raw);
            // XGetImage needs the whole rectangle on the screen: on a 1920-pixel-wide one, x 1900
            // with width 100 ends at 2000 and gives BadMatch.
            if (error->errorCode == BadMatch)
                return ScreenGrab::permanentFailure("XGetImage: rectangle outside the screen");
            return ScreenGrab::temporaryFailure("XGetImage: X error " + std::to_string(error->errorCode));
        }
    }
    if (!raw) return ScreenGrab::temporaryFailure("XGetImage failed");
    // XDestroyImage is a macro and needs the lambda around it. It frees client memory only, so the
    // last holder may release the image without the lock.
    std::shared_ptr<XImage> image(raw, [](XImage* i) { XDestroyImage(i); });
    if (!isBgrx(*image)) return ScreenGrab::permanentFailure("screen pixels are not 32-bit BGRX");
    const BgraImageView view{reinterpret_cast<const std::uint8_t*>(image->data), rect.width, rect.height,
                             image->bytes_per_line};
    // The view borrows image->data, so the image goes along with it.
    return ScreenGrab::success(view, std::move(image));
}

std::unique_ptr<ScreenStream> X11ScreenSource::openStream(const Platform::DisplayRect& rect) {
    try {
        // The stream opens its own connection by name and so never waits for mutex_.
        return X11ShmStream::open(connection_.name(), rect);
    } catch (const Platform::X11ConnectionError&) {
        return nullptr;
    }
}

}  // namespace DidadivuCapture
