#pragma once

#include <memory>
#include <string>

#include "DidadivuCapture/ScreenImageSource.h"

namespace DidadivuCapture {

// Reads one rectangle of the root window again and again through one MIT-SHM
// segment (XShmGetImage) on a connection of its own. The segment is created
// readable and writable by its owner only and marked for removal as soon as
// the server has attached it, so no other local user can read the screen
// through it and it disappears with the last attachment.
//
// When the server has the DAMAGE and XFixes extensions the stream knows what
// changed on the screen since it last asked, and `grabParts` reads only the
// rows that hold the changes into the image. Between changes nothing is
// asked of the server: the server notifies once when the screen starts to
// differ from what was last read, and a reader may sleep on the
// connection's descriptor until then.
class X11ShmStream final : public ScreenStream {
public:
    // Null when the display lacks MIT-SHM, the server cannot attach the
    // segment (for example over the network) or its pixels are not 32-bit
    // BGRX. Throws Platform::X11ConnectionError when the display does not open.
    static std::unique_ptr<X11ShmStream> open(const std::string& displayName, const Platform::DisplayRect& rect);

    ~X11ShmStream() override;

    ScreenGrab grab() override;
    Platform::DisplayRect rect() const override;
    std::optional<std::vector<Platform::DisplayRect>> takeChanges() override;
    ScreenGrab grabParts(const std::vector<Platform::DisplayRect>& parts) override;
    // The stream's X connection, where DAMAGE notifications arrive; -1
    // without the DAMAGE extension.
    int changeDescriptor() const override;
    bool hasChanges() override;

    // The System V identifier of the shared segment, for checks.
    int segmentID() const;

    struct Impl;
    explicit X11ShmStream(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace DidadivuCapture
