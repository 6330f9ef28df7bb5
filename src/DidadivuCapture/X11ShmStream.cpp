#include "DidadivuCapture/X11ShmStream.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>

#include "DidadivuCapture/X11PixelFormat.h"
#include "Platform/X11Connection.h"
#include "Platform/X11ErrorTrap.h"

namespace DidadivuCapture {
namespace {

struct ShmImageDeleter {
    void operator()(XImage* image) const {
        if (!image) return;
        image->data = nullptr;  // the shared segment is not the image's to free
        XDestroyImage(image);
    }
};

// Rows closer than this are read in one request.
constexpr int bandJoinGap = 32;
// More bands than this, or bands covering more than half of the rows: the
// whole rectangle is read at once.
constexpr std::size_t mostBands = 8;

struct Band {
    int top;
    int bottom;  // one past the last row
};

// The row ranges that hold `parts`, clipped to `height` rows, sorted and
// joined when they overlap or lie close together.
std::vector<Band> bandsOf(const std::vector<Platform::DisplayRect>& parts, int height) {
    std::vector<Band> bands;
    for (const auto& part : parts) {
        const int top = std::clamp(part.y, 0, height);
        const int bottom = std::clamp(part.y + std::max(part.height, 0), 0, height);
        if (part.width > 0 && bottom > top) bands.push_back(Band{top, bottom});
    }
    std::sort(bands.begin(), bands.end(), [](const Band& a, const Band& b) { return a.top < b.top; });
    std::vector<Band> joined;
    for (const Band& band : bands) {
        if (!joined.empty() && band.top <= joined.back().bottom + bandJoinGap) {
            joined.back().bottom = std::max(joined.back().bottom, band.bottom);
        } else {
            joined.push_back(band);
        }
    }
    return joined;
}

}  // namespace

struct X11ShmStream::Impl {
    explicit Impl(Platform::X11Connection c) : connection(std::move(c)) {}

    ~Impl() {
        Display* display = connection.display();
        if (damage != 0 || parts != 0) {
            Platform::X11ErrorTrap trap(display);
            if (damage != 0) XDamageDestroy(display, damage);
            if (parts != 0) XFixesDestroyRegion(display, parts);
            trap.check();
        }
        if (attached) {
            Platform::X11ErrorTrap trap(display);
            XShmDetach(display, &segment);
            trap.check();
        }
        image.reset();
        if (segment.shmaddr && segment.shmaddr != reinterpret_cast<char*>(-1)) shmdt(segment.shmaddr);
        if (segment.shmid >= 0 && !removed) shmctl(segment.shmid, IPC_RMID, nullptr);
    }

    Platform::X11Connection connection;
    Platform::DisplayRect rect;
    std::unique_ptr<XImage, ShmImageDeleter> image;
    XShmSegmentInfo segment{0, -1, nullptr, False};
    bool attached = false;
    bool removed = false;
    // What changed on the root window since the last takeChanges(); 0
    // without the DAMAGE extension.
    Damage damage = 0;
    XserverRegion parts = 0;
    int damageEventBase = 0;
    // A damage notification came after the last subtraction (or none was
    // made yet): the region must be fetched.
    bool damageNoted = true;
    // The serial of the last subtraction; notifications older than it are
    // covered by what it fetched.
    unsigned long subtractedAt = 0;

    // Reads what the server sent without blocking and notes fresh damage
    // notifications.
    void readNotifications() {
        Display* display = connection.display();
        XEventsQueued(display, QueuedAfterReading);
        XEvent event;
        while (XEventsQueued(display, QueuedAlready) > 0) {
            XNextEvent(display, &event);
            if (event.type == damageEventBase + XDamageNotify && event.xany.serial >= subtractedAt) damageNoted = true;
        }
    }

    void watchDamage() {
        Display* display = connection.display();
        int eventBase = 0;
        int errorBase = 0;
        if (!XDamageQueryExtension(display, &damageEventBase, &errorBase)) return;
        if (!XFixesQueryExtension(display, &eventBase, &errorBase)) return;
        int major = 0;
        int minor = 0;
        if (!XFixesQueryVersion(display, &major, &minor) || major < 2) return;
        if (!XDamageQueryVersion(display, &major, &minor)) return;
        Platform::X11ErrorTrap trap(display);
        damage = XDamageCreate(display, connection.root(), XDamageReportNonEmpty);
        parts = XFixesCreateRegion(display, nullptr, 0);
        if (trap.check()) {
            if (damage != 0) XDamageDestroy(display, damage);
            if (parts != 0) XFixesDestroyRegion(display, parts);
            damage = 0;
            parts = 0;
            trap.check();
        }
    }

    ScreenGrab read(XImage* target, int rowOffset) {
        Display* display = connection.display();
        Platform::X11ErrorTrap trap(display);
        const Status ok = XShmGetImage(display, connection.root(), target, rect.x, rect.y + rowOffset, AllPlanes);
        if (auto error = trap.checkWithoutSync()) {
            // BadMatch: the rectangle is no longer inside the screen.
            if (error->errorCode == BadMatch) {
                return ScreenGrab::permanentFailure("XShmGetImage: rectangle outside the screen");
            }
            return ScreenGrab::temporaryFailure("XShmGetImage: X error " + std::to_string(error->errorCode));
        }
        if (!ok) return ScreenGrab::temporaryFailure("XShmGetImage failed");
        return ScreenGrab::success(BgraImageView{reinterpret_cast<const std::uint8_t*>(image->data), rect.width,
                                                 rect.height, image->bytes_per_line});
    }
};

X11ShmStream::X11ShmStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

X11ShmStream::~X11ShmStream() = default;

std::unique_ptr<X11ShmStream> X11ShmStream::open(const std::string& displayName, const Platform::DisplayRect& rect) {
    if (rect.isEmpty()) return nullptr;
    auto impl = std::make_unique<Impl>(Platform::X11Connection::open(displayName));
    impl->rect = rect;
    Display* display = impl->connection.display();
    if (!XShmQueryExtension(display)) return nullptr;

    const int screen = impl->connection.screen();
    impl->image.reset(XShmCreateImage(
        display, DefaultVisual(display, screen), static_cast<unsigned>(DefaultDepth(display, screen)), ZPixmap, nullptr,
        &impl->segment, static_cast<unsigned>(rect.width), static_cast<unsigned>(rect.height)));
    if (!impl->image || !isBgrx(*impl->image)) return nullptr;

    const auto bytes = static_cast<std::size_t>(impl->image->bytes_per_line) * static_cast<std::size_t>(rect.height);
    impl->segment.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (impl->segment.shmid < 0) return nullptr;
    impl->segment.shmaddr = static_cast<char*>(shmat(impl->segment.shmid, nullptr, 0));
    if (impl->segment.shmaddr == reinterpret_cast<char*>(-1)) {
        impl->segment.shmaddr = nullptr;
        return nullptr;
    }
    impl->image->data = impl->segment.shmaddr;
    impl->segment.readOnly = False;

    Platform::X11ErrorTrap trap(display);
    const Status ok = XShmAttach(display, &impl->segment);
    const bool failed = trap.check().has_value() || !ok;
    // The server holds its attachment now (or never will): remove the
    // segment's name at once so nobody else can attach it.
    shmctl(impl->segment.shmid, IPC_RMID, nullptr);
    impl->removed = true;
    if (failed) return nullptr;
    impl->attached = true;
    impl->watchDamage();
    return std::make_unique<X11ShmStream>(std::move(impl));
}

ScreenGrab X11ShmStream::grab() { return impl_->read(impl_->image.get(), 0); }

std::optional<std::vector<Platform::DisplayRect>> X11ShmStream::takeChanges() {
    if (impl_->damage == 0) return std::nullopt;
    // The server notifies once when the damage goes from empty to not
    // empty: without a notification since the last subtraction nothing
    // changed, and no request is needed.
    impl_->readNotifications();
    if (!impl_->damageNoted) return std::vector<Platform::DisplayRect>{};
    impl_->damageNoted = false;
    Display* display = impl_->connection.display();
    Platform::X11ErrorTrap trap(display);
    impl_->subtractedAt = NextRequest(display);
    XDamageSubtract(display, impl_->damage, None, impl_->parts);
    int count = 0;
    XRectangle* rects = XFixesFetchRegion(display, impl_->parts, &count);
    // Notifications read with the reply: those sent after the subtraction
    // stand for changes it did not see.
    impl_->readNotifications();
    if (trap.checkWithoutSync() || (rects == nullptr && count != 0)) {
        impl_->damageNoted = true;
        if (rects != nullptr) XFree(rects);
        return std::nullopt;
    }
    const Platform::DisplayRect& area = impl_->rect;
    std::vector<Platform::DisplayRect> changes;
    for (int i = 0; i < count; ++i) {
        const int x0 = std::max<int>(rects[i].x, area.x);
        const int y0 = std::max<int>(rects[i].y, area.y);
        const int x1 = std::min<int>(rects[i].x + rects[i].width, area.x + area.width);
        const int y1 = std::min<int>(rects[i].y + rects[i].height, area.y + area.height);
        if (x1 > x0 && y1 > y0) changes.push_back(Platform::DisplayRect{x0 - area.x, y0 - area.y, x1 - x0, y1 - y0});
    }
    if (rects != nullptr) XFree(rects);
    return changes;
}

ScreenGrab X11ShmStream::grabParts(const std::vector<Platform::DisplayRect>& parts) {
    const std::vector<Band> bands = bandsOf(parts, impl_->rect.height);
    int rows = 0;
    for (const Band& band : bands) rows += band.bottom - band.top;
    if (bands.size() > mostBands || rows * 2 > impl_->rect.height) return grab();
    XImage* whole = impl_->image.get();
    for (const Band& band : bands) {
        // The band's rows of the image, written in place: same width and
        // row length, data starting at the band's first row.
        XImage rows = *whole;
        rows.height = band.bottom - band.top;
        rows.data = whole->data + static_cast<std::ptrdiff_t>(band.top) * whole->bytes_per_line;
        ScreenGrab result = impl_->read(&rows, band.top);
        if (!result.isSuccess()) return result;
    }
    return ScreenGrab::success(BgraImageView{reinterpret_cast<const std::uint8_t*>(whole->data), impl_->rect.width,
                                             impl_->rect.height, whole->bytes_per_line});
}

int X11ShmStream::changeDescriptor() const {
    if (impl_->damage == 0) return -1;
    return ConnectionNumber(impl_->connection.display());
}

bool X11ShmStream::hasChanges() {
    if (impl_->damage == 0) return true;
    impl_->readNotifications();
    if (impl_->damageNoted) return true;
    // Nothing may wait in the output buffer while the reader sleeps on the
    // descriptor (every request so far had a reply, so this sends nothing).
    XFlush(impl_->connection.display());
    return false;
}

Platform::DisplayRect X11ShmStream::rect() const { return impl_->rect; }

int X11ShmStream::segmentID() const { return impl_->segment.shmid; }

}  // namespace DidadivuCapture
