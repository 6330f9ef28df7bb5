#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "Platform/DisplaySource.h"
#include "Platform/X11Connection.h"

namespace Platform {

// The displays of an X server as RandR 1.5 reports its monitors. Holds its own
// connection, guarded by a lock, so it may be called from any thread.
class RandrDisplaySource final : public DisplaySource {
public:
    // Opens `displayName` ($DISPLAY when empty). Throws X11ConnectionError when
    // the display does not open (displayUnavailable) or lacks RandR 1.5
    // (extensionMissing).
    explicit RandrDisplaySource(const std::string& displayName = {});

    std::vector<DisplayInfo> displays() override;

    const std::string& displayName() const { return connection_.name(); }

private:
    std::mutex mutex_;
    X11Connection connection_;
};

}  // namespace Platform
