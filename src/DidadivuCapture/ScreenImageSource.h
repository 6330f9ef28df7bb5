#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "DidadivuCapture/ScreenGrab.h"
#include "Platform/DisplaySource.h"

namespace DidadivuCapture {

// A continuous reader of one screen rectangle. Used from one thread at a
// time; each grab's image is valid until the next grab or the stream's end.
//
// A stream may know which parts of its rectangle changed: then a reader asks
// `takeChanges()` first and reads only those parts with `grabParts()`; the
// rest of the image keeps what earlier grabs read.
class ScreenStream {
public:
    virtual ~ScreenStream() = default;
    // Reads the whole rectangle.
    virtual ScreenGrab grab() = 0;
    virtual Platform::DisplayRect rect() const = 0;

    // The parts of the rectangle that changed since the previous call, in
    // the stream's own coordinates ((0, 0) is the rectangle's top-left
    // corner); empty when nothing changed. None when the stream cannot tell:
    // everything may have changed.
    virtual std::optional<std::vector<Platform::DisplayRect>> takeChanges() { return std::nullopt; }

    // Reads at least `parts` (stream coordinates) into the image and returns
    // the whole image. Valid only after a successful grab and when every
    // change since then is among the parts read by later calls.
    virtual ScreenGrab grabParts(const std::vector<Platform::DisplayRect>& parts) {
        (void)parts;
        return grab();
    }

    // A stream that knows what changed may also say when: its descriptor
    // has input when a change may have come, so a reader of a still screen
    // can sleep until then (poll it for input). -1 when the stream cannot
    // tell; valid for the stream's life.
    virtual int changeDescriptor() const { return -1; }

    // Whether `takeChanges()` may find something: reads what arrived on the
    // change descriptor without blocking and without asking anyone (no
    // request to the server). True when the stream cannot tell.
    virtual bool hasChanges() { return true; }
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
