#include "DidadivuCapture/CapturedScreenFrame.h"

#include <algorithm>

namespace DidadivuCapture {
namespace {

// More rectangles than this are joined into their bounding box.
constexpr std::size_t mostChangedRects = 64;

DidadivuMedia::PixelRect boundingBox(const std::vector<DidadivuMedia::PixelRect>& rects) {
    int x0 = rects.front().x;
    int y0 = rects.front().y;
    int x1 = x0 + rects.front().width;
    int y1 = y0 + rects.front().height;
    for (const auto& r : rects) {
        x0 = std::min(x0, r.x);
        y0 = std::min(y0, r.y);
        x1 = std::max(x1, r.x + r.width);
        y1 = std::max(y1, r.y + r.height);
    }
    return {x0, y0, x1 - x0, y1 - y0};
}

}  // namespace

CapturedScreenFrame replacingSkipped(const CapturedScreenFrame& skipped, CapturedScreenFrame newer) {
    if (newer.changedSince != skipped.frameID || newer.changedSince == 0) return newer;
    if (skipped.changedSince == 0) {
        newer.changedSince = 0;
        newer.changedRects.clear();
        return newer;
    }
    newer.changedSince = skipped.changedSince;
    newer.changedRects.insert(newer.changedRects.begin(), skipped.changedRects.begin(), skipped.changedRects.end());
    if (newer.changedRects.size() > mostChangedRects) newer.changedRects = {boundingBox(newer.changedRects)};
    return newer;
}

}  // namespace DidadivuCapture
