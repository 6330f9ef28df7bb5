#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Platform/DisplaySource.h"

namespace DidadivuHost::Media {

// The host's displays as the platform reports them at one moment. The
// session takes a new snapshot at every use; nothing is cached.
struct DisplaySnapshot {
    std::vector<Platform::DisplayInfo> displays;
    std::optional<std::uint32_t> mainDisplayID;

    static DisplaySnapshot of(Platform::DisplaySource& source);

    // Identifiers of the active displays, in the source's order.
    std::vector<std::uint32_t> activeDisplayIDs() const;
    const Platform::DisplayInfo* find(std::uint32_t displayID) const;

    // The display's rectangle; a display that is not listed, or whose
    // rectangle is empty, gives (0, 0, fallbackWidth, fallbackHeight).
    Platform::DisplayRect rect(std::uint32_t displayID, std::int32_t fallbackWidth, std::int32_t fallbackHeight) const;
    // The union of the rectangles of every active display (each with the
    // fallback above); empty when there is no display.
    Platform::DisplayRect allDisplaysRect(std::int32_t fallbackWidth, std::int32_t fallbackHeight) const;
};

}  // namespace DidadivuHost::Media
