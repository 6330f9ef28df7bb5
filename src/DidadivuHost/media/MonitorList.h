#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DidadivuCapture/ScreenCaptureDisplaySelection.h"
#include "DidadivuHost/media/DisplaySnapshot.h"
#include "DidadivuProtocol/MonitorInfo.h"

// The monitor list a client is offered and the parsing of the monitor it
// picks. Pure functions over a display snapshot.
namespace DidadivuHost::Media::MonitorList {

inline constexpr std::string_view allMonitorsName = "All monitors";
inline constexpr std::string_view virtualDisplayNamePrefix = "Didadivu Virtual Display ";
inline constexpr std::string_view displayNamePrefix = "Display ";
inline constexpr std::string_view displayNotFoundMessage = "display not found";

// What the list marks as selected.
struct Selection {
    DidadivuCapture::ScreenCaptureDisplaySelection displaySelection =
        DidadivuCapture::ScreenCaptureDisplaySelection::main();
    std::optional<std::uint32_t> selectedDisplayID;
};

// One entry per identifier of `ids`, in order. Virtual displays are named by
// their position and get no all-monitors entry; physical displays carry
// their RandR monitor name and are followed by the all-monitors entry.
// Sizes of displays without a rectangle come from the fallback size.
std::vector<DidadivuProtocol::MonitorInfo> build(const std::vector<std::uint32_t>& ids, bool virtualDisplays,
                                                 const DisplaySnapshot& snapshot, const Selection& selection,
                                                 std::int32_t fallbackWidth, std::int32_t fallbackHeight);

// A monitor identifier as a display number: decimal digits with at most one
// leading sign, nothing else, at most 4294967295. None otherwise.
std::optional<std::uint32_t> parseDisplayID(std::string_view text);

}  // namespace DidadivuHost::Media::MonitorList
