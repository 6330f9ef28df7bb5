#include "DidadivuCapture/X11ShmStream.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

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

}  // namespace

struct X11ShmStream::Impl {
    explicit Impl(Platform::X11Connection c) : connection(std::move(c)) {}

    ~Impl() {
        Display* display = connection.display();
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
    impl->image.reset(XShmCreateImage(display, DefaultVisual(display, screen),
                                      static_cast<unsigned>(DefaultDepth(display, screen)), ZPixmap, nullptr,
                                      &impl->segment, static_cast<unsigned>(rect.width),
                                      static_cast<unsigned>(rect.height)));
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
    return std::make_unique<X11ShmStream>(std::move(impl));
}

ScreenGrab X11ShmStream::grab() {
    Display* display = impl_->connection.display();
    Platform::X11ErrorTrap trap(display);
    const Status ok = XShmGetImage(display, impl_->connection.root(), impl_->image.get(), impl_->rect.x,
                                   impl_->rect.y, AllPlanes);
    if (auto error = trap.checkWithoutSync()) {
        // BadMatch: the rectangle is no longer inside the screen.
        if (error->errorCode == BadMatch) {
            return ScreenGrab::permanentFailure("XShmGetImage: rectangle outside the screen");
        }
        return ScreenGrab::temporaryFailure("XShmGetImage: X error " + std::to_string(error->errorCode));
    }
    if (!ok) return ScreenGrab::temporaryFailure("XShmGetImage failed");
    return ScreenGrab::success(BgraImageView{reinterpret_cast<const std::uint8_t*>(impl_->image->data),
                                             impl_->rect.width, impl_->rect.height,
                                             impl_->image->bytes_per_line});
}

Platform::DisplayRect X11ShmStream::rect() const { return impl_->rect; }

int X11ShmStream::segmentID() const { return impl_->segment.shmid; }

}  // namespace DidadivuCapture
