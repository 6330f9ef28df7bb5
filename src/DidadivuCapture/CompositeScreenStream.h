#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "DidadivuCapture/ScreenImageSource.h"
#include "DidadivuCapture/ScreenPixelBuffer.h"
#include "Support/UniqueFd.h"

namespace DidadivuCapture {

// Every display as one image: a stream per display, each drawn at its place
// in the displays' bounding box (the composite's rectangle, in screen
// coordinates). Parts of the box that no display covers stay black.
//
// What changed is what the display streams report, moved to the box's
// coordinates; reading the changes reads again only the displays that hold
// one, and copies only the changed rectangles into the composite. When every
// display stream can say when something changed, so can the composite: its
// descriptor (an epoll set of theirs) has input when any of theirs has, so a
// reader of a still composite sleeps on one descriptor and makes no request.
class CompositeScreenStream final : public ScreenStream {
public:
    // `parts` is not empty; their rectangles are in screen coordinates and
    // may overlap (a later part is drawn over an earlier one).
    explicit CompositeScreenStream(std::vector<std::unique_ptr<ScreenStream>> parts);
    ~CompositeScreenStream() override;

    ScreenGrab grab() override;
    Platform::DisplayRect rect() const override { return box_; }
    std::optional<std::vector<Platform::DisplayRect>> takeChanges() override;
    ScreenGrab grabParts(const std::vector<Platform::DisplayRect>& parts) override;
    int changeDescriptor() const override { return changeFd_.valid() ? changeFd_.get() : -1; }
    bool hasChanges() override;

private:
    struct Part {
        std::unique_ptr<ScreenStream> stream;
        // The part's place in the composite.
        std::int32_t x = 0;
        std::int32_t y = 0;
        std::int32_t width = 0;
        std::int32_t height = 0;
    };

    ScreenGrab image() const;

    std::vector<Part> parts_;
    Platform::DisplayRect box_;
    ScreenPixelBuffer composite_;
    Support::UniqueFd changeFd_;
};

}  // namespace DidadivuCapture
