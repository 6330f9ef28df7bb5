#pragma once

#include <cstdint>

namespace DidadivuCapture {

// Which display a capture engine reads: one by identifier, the main one, or
// every active display composed into one image.
class ScreenCaptureDisplaySelection {
public:
    enum class Kind { single, main, all };

    static ScreenCaptureDisplaySelection single(std::uint32_t displayID) { return {Kind::single, displayID}; }
    static ScreenCaptureDisplaySelection main() { return {Kind::main, 0}; }
    static ScreenCaptureDisplaySelection all() { return {Kind::all, 0}; }

    Kind kind() const { return kind_; }
    // The identifier of a `single` selection; 0 for the others.
    std::uint32_t displayID() const { return displayID_; }

    friend bool operator==(const ScreenCaptureDisplaySelection&, const ScreenCaptureDisplaySelection&) = default;

private:
    ScreenCaptureDisplaySelection(Kind kind, std::uint32_t displayID) : kind_(kind), displayID_(displayID) {}

    Kind kind_;
    std::uint32_t displayID_;
};

}  // namespace DidadivuCapture
