/*
 * Builds the capture settings from either an optional display ID or a display selection. The ID
 * constructor converts its argument to a selection and delegates, so clamping happens in one place
 * and both display fields derive from the same value. They agree after construction, but the
 * fields are public and a later write to one does not update the other.
 */
#include "DidadivuCapture/ScreenCaptureEngineConfiguration.h"

#include <algorithm>

namespace DidadivuCapture {
namespace {

ScreenCaptureDisplaySelection selectionFor(std::optional<std::uint32_t> displayID) {
    // The test is for presence, not for a non-zero value: an ID of 0 selects display 0, while
    // nullopt selects the main display.
    return displayID ? ScreenCaptureDisplaySelection::single(*displayID) : ScreenCaptureDisplaySelection::main();
}

std::optional<std::uint32_t> displayIDFor(const ScreenCaptureDisplaySelection& selection) {
    if (selection.kind() == ScreenCaptureDisplaySelection::Kind::single) return selection.displayID();
    return std::nullopt;
}

}  // namespace

ScreenCaptureEngineConfiguration::ScreenCaptureEngineConfiguration(std::int64_t width, std::int64_t height,
                                                                   std::int64_t framesPerSecond,
                                                                   std::int64_t queueDepth,
                                                                   std::optional<std::uint32_t> selectedDisplayID)
    : ScreenCaptureEngineConfiguration(width, height, framesPerSecond, queueDepth, selectionFor(selectedDisplayID)) {}

// Inside the initializers the names mean the parameters, not the members. A width of 0 or -5 is
// stored as 1, and 1920 stays 1920.
ScreenCaptureEngineConfiguration::ScreenCaptureEngineConfiguration(std::int64_t width, std::int64_t height,
                                                                   std::int64_t framesPerSecond,
                                                                   std::int64_t queueDepth,
                                                                   ScreenCaptureDisplaySelection displaySelection)
    : width(std::max<std::int64_t>(width, 1)),
      height(std::max<std::int64_t>(height, 1)),
      framesPerSecond(std::max<std::int64_t>(framesPerSecond, 1)),
      queueDepth(std::max<std::int64_t>(queueDepth, 1)),
      selectedDisplayID(displayIDFor(displaySelection)),
      displaySelection(displaySelection) {}

}  // namespace DidadivuCapture
