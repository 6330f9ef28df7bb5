/*
 * Answers questions about display geometry from one stored list. find() is the lookup beneath
 * rect(), and allDisplaysRect() joins the results of rect(), so a single display and the union
 * treat missing bounds alike.
 */
#include "DidadivuHost/media/DisplaySnapshot.h"

namespace DidadivuHost::Media {

DisplaySnapshot DisplaySnapshot::of(Platform::DisplaySource& source) {
    DisplaySnapshot snapshot;
    snapshot.displays = source.displays();
    // Derived from the list just stored, not from a second query of the source, so the main
    // display and the list describe the same moment.
    snapshot.mainDisplayID = Platform::mainDisplayID(snapshot.displays);
    return snapshot;
}

std::vector<std::uint32_t> DisplaySnapshot::activeDisplayIDs() const {
    std::vector<std::uint32_t> ids;
    ids.reserve(displays.size());
    for (const auto& display : displays) ids.push_back(display.displayID);
    return ids;
}

// The pointer refers into displays: it is valid only while this snapshot lives and its vector is
// unchanged. An unknown identifier gives nullptr.
const Platform::DisplayInfo* DisplaySnapshot::find(std::uint32_t displayID) const {
    for (const auto& display : displays) {
        if (display.displayID == displayID) return &display;
    }
    return nullptr;
}

Platform::DisplayRect DisplaySnapshot::rect(std::uint32_t displayID, std::int32_t fallbackWidth,
                                            std::int32_t fallbackHeight) const {
    const Platform::DisplayInfo* display = find(displayID);
    if (display == nullptr || display->bounds.isEmpty()) return {0, 0, fallbackWidth, fallbackHeight};
    return display->bounds;
}

Platform::DisplayRect DisplaySnapshot::allDisplaysRect(std::int32_t fallbackWidth, std::int32_t fallbackHeight) const {
    std::vector<Platform::DisplayRect> rects;
    rects.reserve(displays.size());
    for (const auto& display : displays) rects.push_back(rect(display.displayID, fallbackWidth, fallbackHeight));
    return Platform::boundingBox(rects);
}

}  // namespace DidadivuHost::Media
