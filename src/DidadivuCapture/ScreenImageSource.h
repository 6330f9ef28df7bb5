#pragma once

#include <memory>
#include <optional>

#include "DidadivuCapture/ScreenGrab.h"
#include "Platform/DisplaySource.h"

namespace DidadivuCapture {

// A continuous reader of one screen rectangle. Used from one thread at a
// time; each grab's image is valid until the next grab or the stream's end.
class ScreenStream {
public:
    virtual ~ScreenStream() = default;
    virtual ScreenGrab grab() = 0;
    virtual Platform::DisplayRect rect() const = 0;
};

// Where screen pixels come from. Snapshots may be taken from any thread.
class ScreenImageSource {
public:
    virtual ~ScreenImageSource() = default;

    // True when the screen's pixels can be read at all.
    virtual bool canReadScreen() = 0;

    // The whole screen (the root window's area); none when unknown.
    virtual std::optional<Platform::DisplayRect> screenBounds() = 0;

    // One still image of `rect`; the result owns its pixels.
    virtual ScreenGrab snapshot(const Platform::DisplayRect& rect) = 0;

    // A stream over `rect`, or null when streaming is not possible (for
    // example without shared memory); callers then fall back to snapshots.
    virtual std::unique_ptr<ScreenStream> openStream(const Platform::DisplayRect& rect) = 0;
};

}  // namespace DidadivuCapture
