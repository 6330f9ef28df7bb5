#pragma once

#include <mutex>
#include <string>

#include "DidadivuCapture/ScreenImageSource.h"
#include "Platform/X11Connection.h"

namespace DidadivuCapture {

// Screen pixels of an X server: still images with XGetImage on a connection
// of its own (guarded by a lock), streams through MIT-SHM (X11ShmStream).
class X11ScreenSource final : public ScreenImageSource {
public:
    // Opens `displayName` ($DISPLAY when empty); throws
    // Platform::X11ConnectionError when it does not open.
    explicit X11ScreenSource(const std::string& displayName = {});

    bool canReadScreen() override;
    std::optional<Platform::DisplayRect> screenBounds() override;
    ScreenGrab snapshot(const Platform::DisplayRect& rect) override;
    std::unique_ptr<ScreenStream> openStream(const Platform::DisplayRect& rect) override;

    const std::string& displayName() const { return connection_.name(); }

private:
    std::mutex mutex_;
    Platform::X11Connection connection_;
};

}  // namespace DidadivuCapture
