#pragma once

#include <QString>
#include <cstdint>

namespace DidadivuApp::Diagnostics {

// The video settings the host reports as in effect.
struct LiveVideoQuality {
    QString codec;
    std::int64_t width = 0;
    std::int64_t height = 0;
    double fps = 0;
    std::int64_t bitrateBps = 0;

    // "1920x1080@59 12Mbps codec=hevc"; empty when width or height is below 1.
    // The frame rate and the Mbps figure are cut towards zero; a frame rate
    // that is not finite or does not fit shows as 0.
    QString summary() const;

    friend bool operator==(const LiveVideoQuality&, const LiveVideoQuality&) = default;
};

}  // namespace DidadivuApp::Diagnostics
