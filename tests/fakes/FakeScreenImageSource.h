#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <sys/eventfd.h>
#include <unistd.h>

#include "DidadivuCapture/ScreenImageSource.h"

namespace Fakes {

// An in-memory screen of 32-bit BGRX pixels. Snapshots and streams read
// rectangles of it; tests paint it, make streams stop delivering or fail, and
// make the screen unreadable. With change tracking on, streams report the
// painted rectangles as their changes, the way X DAMAGE does, and their
// change descriptor (an eventfd) turns readable at every paint, the way the X
// connection does when a DAMAGE notification arrives.
class FakeScreenImageSource final : public DidadivuCapture::ScreenImageSource {
public:
    enum class StreamMode { delivering, silent, broken };

    FakeScreenImageSource(std::int32_t width, std::int32_t height) : state_(std::make_shared<State>()) {
        state_->width = width;
        state_->height = height;
        state_->pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    }

    // Paints `rect` (clipped) with the colour 0x00RRGGBB.
    void fill(const Platform::DisplayRect& rect, std::uint32_t rgb) {
        std::lock_guard lock(state_->mutex);
        state_->painted.push_back(rect);
        const std::uint64_t one = 1;
        for (int fd : state_->changeFds) (void)!::write(fd, &one, sizeof one);
        for (std::int32_t y = std::max(rect.y, 0); y < std::min(rect.y + rect.height, state_->height); ++y) {
            for (std::int32_t x = std::max(rect.x, 0); x < std::min(rect.x + rect.width, state_->width); ++x) {
                state_->pixels[static_cast<std::size_t>(y) * state_->width + x] = rgb & 0xffffff;
            }
        }
    }

    void setReadable(bool readable) { state_->readable = readable; }
    void setStreamsAvailable(bool available) { state_->streamsAvailable = available; }
    void setSnapshotsWork(bool work) { state_->snapshotsWork = work; }
    // silent: every grab fails temporarily; broken: the next grab fails for good.
    void setStreamMode(StreamMode mode) { state_->streamMode = mode; }
    void setTracksChanges(bool tracks) { state_->tracksChanges = tracks; }
    // Every stream read finds the screen changed (a video playing): the
    // read's top-left pixel takes a new value each time.
    void setChangesAtEveryRead(bool changes) { state_->changesAtEveryRead = changes; }

    int streamsOpened() const { return state_->streamsOpened; }
    int streamsOpen() const { return state_->streamsOpen; }
    int grabs() const { return state_->grabs; }
    // The thread of the latest stream read.
    std::thread::id grabThread() const {
        std::lock_guard lock(state_->mutex);
        return state_->grabThread;
    }
    int partGrabs() const { return state_->partGrabs; }
    int snapshots() const { return state_->snapshots; }
    // How often streams asked what changed (with change tracking on): the
    // request a stream makes to the server.
    int changeQueries() const { return state_->changeQueries; }
    // How often streams looked, without a request, whether a change was
    // noted.
    int changeChecks() const { return state_->changeChecks; }

    bool canReadScreen() override { return state_->readable; }

    std::optional<Platform::DisplayRect> screenBounds() override {
        return Platform::DisplayRect{0, 0, state_->width, state_->height};
    }

    DidadivuCapture::ScreenGrab snapshot(const Platform::DisplayRect& rect) override {
        ++state_->snapshots;
        if (!state_->snapshotsWork) return DidadivuCapture::ScreenGrab::temporaryFailure("snapshots off");
        auto image = std::make_shared<std::vector<std::uint32_t>>();
        if (!state_->copy(rect, *image)) return DidadivuCapture::ScreenGrab::permanentFailure("outside");
        DidadivuCapture::BgraImageView view{reinterpret_cast<const std::uint8_t*>(image->data()), rect.width,
                                            rect.height, rect.width * 4};
        return DidadivuCapture::ScreenGrab::success(view, std::move(image));
    }

    std::unique_ptr<DidadivuCapture::ScreenStream> openStream(const Platform::DisplayRect& rect) override {
        if (!state_->streamsAvailable) return nullptr;
        ++state_->streamsOpened;
        return std::make_unique<Stream>(state_, rect);
    }

private:
    struct State {
        std::mutex mutex;
        std::int32_t width = 0;
        std::int32_t height = 0;
        std::vector<std::uint32_t> pixels;
        std::atomic<bool> readable{true};
        std::atomic<bool> streamsAvailable{true};
        std::atomic<bool> snapshotsWork{true};
        std::atomic<StreamMode> streamMode{StreamMode::delivering};
        std::atomic<int> streamsOpened{0};
        std::atomic<int> streamsOpen{0};
        std::atomic<int> grabs{0};
        std::thread::id grabThread;
        std::atomic<int> partGrabs{0};
        std::atomic<int> snapshots{0};
        std::atomic<int> changeQueries{0};
        std::atomic<int> changeChecks{0};
        std::set<int> changeFds;  // of the open streams
        std::atomic<bool> tracksChanges{false};
        std::atomic<bool> changesAtEveryRead{false};
        std::vector<Platform::DisplayRect> painted;  // every fill, in order

        bool copy(const Platform::DisplayRect& rect, std::vector<std::uint32_t>& out) {
            std::lock_guard lock(mutex);
            if (rect.isEmpty() || rect.x < 0 || rect.y < 0 || rect.x + rect.width > width ||
                rect.y + rect.height > height) {
                return false;
            }
            out.resize(static_cast<std::size_t>(rect.width) * static_cast<std::size_t>(rect.height));
            for (std::int32_t y = 0; y < rect.height; ++y) {
                std::memcpy(&out[static_cast<std::size_t>(y) * rect.width],
                            &pixels[static_cast<std::size_t>(rect.y + y) * width + rect.x],
                            static_cast<std::size_t>(rect.width) * 4);
            }
            return true;
        }
    };

    class Stream final : public DidadivuCapture::ScreenStream {
    public:
        Stream(std::shared_ptr<State> state, Platform::DisplayRect rect)
            : state_(std::move(state)), rect_(rect), changeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
            ++state_->streamsOpen;
            std::lock_guard lock(state_->mutex);
            if (changeFd_ >= 0) state_->changeFds.insert(changeFd_);
        }
        ~Stream() override {
            --state_->streamsOpen;
            std::lock_guard lock(state_->mutex);
            state_->changeFds.erase(changeFd_);
            if (changeFd_ >= 0) ::close(changeFd_);
        }

        DidadivuCapture::ScreenGrab grab() override {
            {
                std::lock_guard lock(state_->mutex);
                state_->grabThread = std::this_thread::get_id();
            }
            ++state_->grabs;
            switch (state_->streamMode.load()) {
            case StreamMode::silent: return DidadivuCapture::ScreenGrab::temporaryFailure("silent");
            case StreamMode::broken: return DidadivuCapture::ScreenGrab::permanentFailure("broken");
            case StreamMode::delivering: break;
            }
            if (!state_->copy(rect_, image_)) return DidadivuCapture::ScreenGrab::permanentFailure("outside");
            if (state_->changesAtEveryRead) image_[0] = static_cast<std::uint32_t>(state_->grabs.load()) & 0xffffff;
            return DidadivuCapture::ScreenGrab::success(DidadivuCapture::BgraImageView{
                reinterpret_cast<const std::uint8_t*>(image_.data()), rect_.width, rect_.height, rect_.width * 4});
        }
        Platform::DisplayRect rect() const override { return rect_; }

        std::optional<std::vector<Platform::DisplayRect>> takeChanges() override {
            if (!state_->tracksChanges) return std::nullopt;
            ++state_->changeQueries;
            std::lock_guard lock(state_->mutex);
            std::vector<Platform::DisplayRect> changes;
            for (; seen_ < state_->painted.size(); ++seen_) {
                const auto& p = state_->painted[seen_];
                const std::int32_t x0 = std::max(p.x, rect_.x);
                const std::int32_t y0 = std::max(p.y, rect_.y);
                const std::int32_t x1 = std::min(p.x + p.width, rect_.x + rect_.width);
                const std::int32_t y1 = std::min(p.y + p.height, rect_.y + rect_.height);
                if (x1 > x0 && y1 > y0) changes.push_back({x0 - rect_.x, y0 - rect_.y, x1 - x0, y1 - y0});
            }
            return changes;
        }
        DidadivuCapture::ScreenGrab grabParts(const std::vector<Platform::DisplayRect>&) override {
            ++state_->partGrabs;
            return grab();
        }
        int changeDescriptor() const override { return state_->tracksChanges ? changeFd_ : -1; }
        bool hasChanges() override {
            if (!state_->tracksChanges) return true;
            std::uint64_t count = 0;
            (void)!::read(changeFd_, &count, sizeof count);
            std::lock_guard lock(state_->mutex);
            const bool changed = seen_ < state_->painted.size();
            // Counted once the answer is known: a test that sees the count
            // move knows what the stream found, and a paint after it is news.
            ++state_->changeChecks;
            return changed;
        }

    private:
        std::shared_ptr<State> state_;
        Platform::DisplayRect rect_;
        std::vector<std::uint32_t> image_;
        std::size_t seen_ = 0;
        const int changeFd_;
    };

    std::shared_ptr<State> state_;
};

}  // namespace Fakes
