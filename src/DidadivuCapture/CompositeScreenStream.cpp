#include "DidadivuCapture/CompositeScreenStream.h"

#include <sys/epoll.h>

#include <algorithm>

#include <libyuv.h>

namespace DidadivuCapture {
namespace {

Platform::DisplayRect boxOf(const std::vector<std::unique_ptr<ScreenStream>>& streams) {
    std::vector<Platform::DisplayRect> rects;
    rects.reserve(streams.size());
    for (const auto& stream : streams) rects.push_back(stream->rect());
    return Platform::boundingBox(rects);
}

// Copies `rect` (image coordinates, clipped to the image) of `source` into
// `target` at (x, y) plus the rectangle's own position.
void copyRect(const BgraImageView& source, const Platform::DisplayRect& rect, ScreenPixelBuffer& target, std::int32_t x,
              std::int32_t y) {
    const std::int32_t x0 = std::clamp(rect.x, 0, source.width);
    const std::int32_t y0 = std::clamp(rect.y, 0, source.height);
    const std::int32_t x1 = std::clamp(rect.x + rect.width, 0, source.width);
    const std::int32_t y1 = std::clamp(rect.y + rect.height, 0, source.height);
    if (x1 <= x0 || y1 <= y0) return;
    libyuv::ARGBCopy(source.pixel(x0, y0), source.stride, target.row(y + y0) + static_cast<std::ptrdiff_t>(x + x0) * 4,
                     target.stride(), x1 - x0, y1 - y0);
}

}  // namespace

CompositeScreenStream::CompositeScreenStream(std::vector<std::unique_ptr<ScreenStream>> parts)
    : box_(boxOf(parts)), composite_(std::max(box_.width, 1), std::max(box_.height, 1)) {
    clear(composite_);  // what no display covers is black
    bool descriptors = true;
    for (auto& stream : parts) {
        const Platform::DisplayRect r = stream->rect();
        descriptors = descriptors && stream->changeDescriptor() >= 0;
        parts_.push_back(Part{std::move(stream), r.x - box_.x, r.y - box_.y, r.width, r.height});
    }
    if (!descriptors) return;
    // Level-triggered: the set stays readable while any part's descriptor
    // has unread input.
    Support::UniqueFd set(::epoll_create1(EPOLL_CLOEXEC));
    if (!set.valid()) return;
    for (const Part& part : parts_) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = part.stream->changeDescriptor();
        if (::epoll_ctl(set.get(), EPOLL_CTL_ADD, event.data.fd, &event) != 0) return;
    }
    changeFd_ = std::move(set);
}

CompositeScreenStream::~CompositeScreenStream() = default;

ScreenGrab CompositeScreenStream::image() const { return ScreenGrab::success(composite_.view()); }

ScreenGrab CompositeScreenStream::grab() {
    for (Part& part : parts_) {
        ScreenGrab grab = part.stream->grab();
        if (!grab.isSuccess()) return grab;
        copyRect(*grab.image(), Platform::DisplayRect{0, 0, part.width, part.height}, composite_, part.x, part.y);
    }
    return image();
}

std::optional<std::vector<Platform::DisplayRect>> CompositeScreenStream::takeChanges() {
    // Every part is asked, so each one's record starts afresh.
    bool known = true;
    std::vector<Platform::DisplayRect> changes;
    for (Part& part : parts_) {
        auto partChanges = part.stream->takeChanges();
        if (!partChanges) {
            known = false;
            continue;
        }
        for (const auto& r : *partChanges) {
            changes.push_back(Platform::DisplayRect{r.x + part.x, r.y + part.y, r.width, r.height});
        }
    }
    if (!known) return std::nullopt;
    return changes;
}

ScreenGrab CompositeScreenStream::grabParts(const std::vector<Platform::DisplayRect>& rects) {
    for (Part& part : parts_) {
        // The rectangles that fall on this part, in its own coordinates.
        std::vector<Platform::DisplayRect> local;
        for (const auto& r : rects) {
            const std::int32_t x0 = std::max(r.x, part.x);
            const std::int32_t y0 = std::max(r.y, part.y);
            const std::int32_t x1 = std::min(r.x + r.width, part.x + part.width);
            const std::int32_t y1 = std::min(r.y + r.height, part.y + part.height);
            if (x1 > x0 && y1 > y0) local.push_back(Platform::DisplayRect{x0 - part.x, y0 - part.y, x1 - x0, y1 - y0});
        }
        if (local.empty()) continue;  // nothing changed here: not read
        ScreenGrab grab = part.stream->grabParts(local);
        if (!grab.isSuccess()) return grab;
        for (const auto& r : local) copyRect(*grab.image(), r, composite_, part.x, part.y);
    }
    return image();
}

bool CompositeScreenStream::hasChanges() {
    // Every part looks, so that each one reads what arrived for it (and
    // leaves nothing unsent) before the reader sleeps.
    bool changed = false;
    for (Part& part : parts_) changed = part.stream->hasChanges() || changed;
    return changed;
}

}  // namespace DidadivuCapture
