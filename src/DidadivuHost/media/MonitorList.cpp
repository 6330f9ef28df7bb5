/*
 * Builds the monitor entries offered to a client and reads back the identifier it chooses. build()
 * combines the caller's identifiers with names and rectangles from the snapshot, and writes
 * display identifiers as decimal text that parseDisplayID() can turn back into numbers. The
 * all-monitors entry has its own identifier, taken from ControlMessage.
 */
#include "DidadivuHost/media/MonitorList.h"

#include <algorithm>

#include "DidadivuProtocol/ControlMessage.h"

namespace DidadivuHost::Media::MonitorList {

namespace {

using Kind = DidadivuCapture::ScreenCaptureDisplaySelection::Kind;

DidadivuProtocol::MonitorInfo entry(std::string id, std::string name, const Platform::DisplayRect& rect) {
    DidadivuProtocol::MonitorInfo info;
    info.id = std::move(id);
    info.name = std::move(name);
    // Raised to at least 1 before the cast, since a negative width would wrap to a huge unsigned
    // number.
    info.width = static_cast<std::uint32_t>(std::max(rect.width, 1));
    info.height = static_cast<std::uint32_t>(std::max(rect.height, 1));
    info.x = rect.x;
    info.y = rect.y;
    // X11 has no backing scale: one pixel per point.
    info.scale = 1.0;
    return info;
}

}  // namespace

std::vector<DidadivuProtocol::MonitorInfo> build(const std::vector<std::uint32_t>& ids, bool virtualDisplays,
                                                 const DisplaySnapshot& snapshot, const Selection& selection,
                                                 std::int32_t fallbackWidth, std::int32_t fallbackHeight) {
    std::vector<DidadivuProtocol::MonitorInfo> list;
    list.reserve(ids.size() + 1);
    const bool allSelected = selection.displaySelection.kind() == Kind::all;
    for (std::size_t index = 0; index < ids.size(); ++index) {
        const std::uint32_t id = ids[index];
        std::string name;
        if (virtualDisplays) {
            // Uses the position, counted from 0, so the name does not depend on the display's
            // identifier.
            name = std::string(virtualDisplayNamePrefix) + std::to_string(index);
        } else if (const auto* display = snapshot.find(id); display != nullptr && !display->name.empty()) {
            name = display->name;
        } else {
            name = std::string(displayNamePrefix) + std::to_string(id);
        }
        auto info = entry(std::to_string(id), std::move(name), snapshot.rect(id, fallbackWidth, fallbackHeight));
        // An empty optional never equals an identifier, so without a main display no entry is
        // marked primary.
        info.primary = snapshot.mainDisplayID == id;
        // While all monitors are selected no single display is marked, even if selectedDisplayID
        // still holds a value.
        info.selected = !allSelected && selection.selectedDisplayID == id;
        list.push_back(std::move(info));
    }
    if (!virtualDisplays) {
        auto all = entry(std::string(DidadivuProtocol::ControlMessage::allMonitorsID), std::string(allMonitorsName),
                         snapshot.allDisplaysRect(fallbackWidth, fallbackHeight));
        all.primary = false;
        all.selected = allSelected;
        list.push_back(std::move(all));
    }
    return list;
}

// "+7" and "007" both give 7 and "-0" gives 0, while "-1", "+", "7 " and empty text give none.
std::optional<std::uint32_t> parseDisplayID(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Tested after each digit, so value is at most 4294967295 before the next multiplication
        // and the 64-bit sum cannot overflow. "4294967296" is refused at its last digit.
        if (value > 0xFFFF'FFFFull) return std::nullopt;
    }
    // An unsigned number takes a minus sign only in front of zero.
    if (negative && value != 0) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

}  // namespace DidadivuHost::Media::MonitorList
