#include "DidadivuCapture/ScreenCaptureEngine.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <exception>
#include <limits>

#include <libyuv.h>

#include "DidadivuCapture/CompositeScreenStream.h"
#include "DidadivuCapture/FramePacer.h"
#include "DidadivuCapture/ScreenChangeWaiter.h"
#include "DidadivuCapture/X11ScreenSource.h"
#include "Platform/RandrDisplaySource.h"

namespace DidadivuCapture {
namespace {

using Clock = Support::Clock;

// Images whose changes are remembered, to bring an older buffer up to date.
constexpr std::size_t historyLength = 32;

// Pool size: the frames a consumer may hold while the next ones are made.
constexpr std::int64_t maximumPoolQueueDepth = 16;
constexpr std::size_t pendingEncodes = 2;

// Beyond this many changed rectangles waiting for a free buffer, the whole
// image is read again instead.
constexpr std::size_t maximumUnsentChanges = 64;

std::int32_t bufferDimension(std::int64_t value) {
    // A row of 32-bit pixels must fit a 32-bit stride.
    constexpr std::int64_t limit = std::numeric_limits<std::int32_t>::max() / 8;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, 1, limit));
}

// The first slot of the grid previous + k * interval that lies after `now`
// when the next one (previous + interval) is already past.
Clock::TimePoint nextSlot(Clock::TimePoint previous, Clock::Duration interval, Clock::TimePoint now) {
    auto next = previous + interval;
    if (next <= now) next += ((now - next) / interval + 1) * interval;
    return next;
}

// When a screen that only reading can tell unchanged is read next, after the
// read of the slot `served` (at the time `now`): a rest after that slot, or
// a rest from now after a stall longer than two rests.
Clock::TimePoint restingFrom(Clock::TimePoint served, Clock::TimePoint now) {
    const auto rest = std::chrono::duration_cast<Clock::Duration>(ScreenCaptureEngine::stillLookInterval);
    return now > served + 2 * rest ? now + rest : served + rest;
}

// Used when the X server has no RandR 1.5: no display is listed, so the
// engine reads the whole screen.
class NoDisplaySource final : public Platform::DisplaySource {
public:
    std::vector<Platform::DisplayInfo> displays() override { return {}; }
};

void callHandler(const ScreenCaptureEngine::FrameHandler& handler, CapturedScreenFrame frame) {
    if (!handler) return;
    try {
        handler(frame);
    } catch (const std::exception&) {
        // The owner's callback failed on this frame; the frame is lost, the
        // capture goes on.
    }
}

}  // namespace

struct ScreenCaptureEngine::StreamState {
    StreamState(Clock::TimePoint start, Clock::Duration interval) : pacer(start, interval), changedAt(start) {}

    // Touched only on the stream queue.
    std::unique_ptr<ScreenStream> grabber;
    FramePacer pacer;
    // Where the stream queue sleeps while the screen is still; stop() wakes it.
    ScreenChangeWaiter waiter;
    // The stream's image holds the whole screen as of the last grab, so
    // changes can be read on top of it.
    bool haveImage = false;
    // The last image read never reached the consumer: the next frame cannot
    // say what changed since the one before it.
    bool chainBroken = true;
    // The last read answered (a frame, or the screen as it was): a tick
    // under way counts as the stream's word until it says otherwise.
    bool lastReadAnswered = false;
    // Changes read into the image while no buffer was free: they have not
    // reached the consumer yet and go with the next frame, even when the
    // screen has been still since.
    std::vector<Platform::DisplayRect> unsentChanges;
    // What each of the latest images changed in the stream's image, by
    // content tag (none: everything), oldest first.
    std::deque<std::pair<std::uint64_t, std::optional<std::vector<Platform::DisplayRect>>>> history;

    // The stream's image as of the last successful read (valid until the
    // next read) and its content tag.
    std::optional<BgraImageView> image;
    std::uint64_t imageTag = 0;
    // Every buffer the pool may hand out has been written once.
    bool poolWarm = false;
    // Where the stream cannot tell what changed: the last image read, so
    // that an unchanged screen is told from a changed one by its pixels.
    std::vector<std::uint8_t> lastRead;
    std::int32_t lastReadWidth = 0;
    std::int32_t lastReadHeight = 0;
    // When a look last found the screen changed (or the stream began).
    Clock::TimePoint changedAt;

    // Whether `image` holds what the last read held; keeps it otherwise.
    bool sameAsLastRead(const BgraImageView& image) {
        const auto rowBytes = static_cast<std::size_t>(image.width) * 4;
        bool same = image.width == lastReadWidth && image.height == lastReadHeight &&
                    lastRead.size() == rowBytes * static_cast<std::size_t>(image.height);
        std::int32_t y = 0;
        for (; same && y < image.height; ++y) {
            const std::uint8_t* kept = lastRead.data() + rowBytes * static_cast<std::size_t>(y);
            same = std::memcmp(image.pixel(0, y), kept, rowBytes) == 0;
        }
        if (same) return true;
        // Rows before the first difference are equal already.
        if (lastReadWidth != image.width || lastReadHeight != image.height) {
            y = 0;
            lastReadWidth = image.width;
            lastReadHeight = image.height;
            lastRead.resize(rowBytes * static_cast<std::size_t>(image.height));
        } else {
            y = std::max(y - 1, 0);
        }
        libyuv::ARGBCopy(image.pixel(0, y), image.stride, lastRead.data() + rowBytes * static_cast<std::size_t>(y),
                         static_cast<int>(rowBytes), image.width, image.height - y);
        return false;
    }

    void noteImage(std::uint64_t tag, const std::vector<Platform::DisplayRect>* changes) {
        history.emplace_back(tag, changes ? std::optional(*changes) : std::nullopt);
        while (history.size() > historyLength) history.pop_front();
    }

    // Copies into `buffer`, which holds the image tagged `previousTag`, only
    // what changed since then, when the history says what that is and it is
    // small enough; false, with nothing written, otherwise.
    bool bringUpToDate(const BgraImageView& image, std::uint64_t previousTag, ScreenPixelBuffer& buffer) const {
        if (previousTag == 0 || history.empty() || previousTag + 1 < history.front().first ||
            previousTag > history.back().first) {
            return false;
        }
        std::vector<Platform::DisplayRect> rects;
        std::int64_t area = 0;
        for (const auto& [tag, changes] : history) {
            if (tag <= previousTag) continue;
            if (!changes) return false;
            for (const auto& r : *changes) {
                rects.push_back(r);
                area += std::int64_t{r.width} * r.height;
            }
        }
        if (area * 2 > std::int64_t{image.width} * image.height) return false;
        for (const auto& r : rects) {
            const int x0 = std::clamp(r.x, 0, image.width);
            const int y0 = std::clamp(r.y, 0, image.height);
            const int x1 = std::clamp(r.x + r.width, 0, image.width);
            const int y1 = std::clamp(r.y + r.height, 0, image.height);
            if (x1 <= x0 || y1 <= y0) continue;
            libyuv::ARGBCopy(image.pixel(x0, y0), image.stride, buffer.row(y0) + static_cast<std::ptrdiff_t>(x0) * 4,
                             buffer.stride(), x1 - x0, y1 - y0);
        }
        return true;
    }
};

namespace {

bool samePixels(const ScreenPixelBuffer& a, const ScreenPixelBuffer& b) {
    if (a.width() != b.width() || a.height() != b.height()) return false;
    const auto rowBytes = static_cast<std::size_t>(a.width()) * 4;
    for (std::int32_t y = 0; y < a.height(); ++y) {
        if (std::memcmp(a.view().pixel(0, y), b.view().pixel(0, y), rowBytes) != 0) return false;
    }
    return true;
}

std::vector<DidadivuMedia::PixelRect> pixelRects(const std::vector<Platform::DisplayRect>& rects) {
    std::vector<DidadivuMedia::PixelRect> result;
    result.reserve(rects.size());
    for (const auto& r : rects) result.push_back(DidadivuMedia::PixelRect{r.x, r.y, r.width, r.height});
    return result;
}

}  // namespace

ScreenCaptureEngine::ScreenCaptureEngine(ScreenCaptureEngineConfiguration configuration)
    : ScreenCaptureEngine(std::move(configuration), nullptr, nullptr) {}

ScreenCaptureEngine::ScreenCaptureEngine(ScreenCaptureEngineConfiguration configuration,
                                         std::shared_ptr<Platform::DisplaySource> displaySource,
                                         std::shared_ptr<ScreenImageSource> imageSource,
                                         std::shared_ptr<Support::Clock> clock)
    : configuration_(std::move(configuration)),
      clock_(clock ? std::move(clock) : Support::SystemClock::shared()),
      ownsDefaultSources_(!displaySource || !imageSource),
      pool_(bufferDimension(configuration_.width), bufferDimension(configuration_.height),
            static_cast<std::size_t>(std::min(configuration_.queueDepth, maximumPoolQueueDepth)) + pendingEncodes),
      displaySource_(std::move(displaySource)),
      imageSource_(std::move(imageSource)),
      streamQueue_(std::make_unique<Support::SerialQueue>("didadivu.screen-capture.stream", clock_)),
      sampleQueue_(std::make_unique<Support::SerialQueue>(frameQueueLabel, clock_)) {}

ScreenCaptureEngine::~ScreenCaptureEngine() {
    stop();
    streamQueue_->stop();
    sampleQueue_->stop();
}

void ScreenCaptureEngine::setOnFrame(FrameHandler handler) {
    std::lock_guard lock(mutex_);
    onFrame_ = std::move(handler);
}

bool ScreenCaptureEngine::isRunning() const {
    std::lock_guard lock(mutex_);
    return stream_ != nullptr;
}

std::optional<std::uint32_t> ScreenCaptureEngine::displayID() const {
    std::lock_guard lock(mutex_);
    return displayID_;
}

Clock::Duration ScreenCaptureEngine::streamInterval() const {
    const auto interval =
        std::chrono::duration_cast<Clock::Duration>(std::chrono::seconds(1)) / configuration_.framesPerSecond;
    return std::max<Clock::Duration>(interval, Clock::Duration(1));
}

Clock::Duration ScreenCaptureEngine::timerInterval() const {
    const auto shortest = std::chrono::duration_cast<Clock::Duration>(std::chrono::seconds(1)) / maximumFallbackRate;
    return std::max(streamInterval(), shortest);
}

void ScreenCaptureEngine::openDefaultSources() {
    if (!ownsDefaultSources_ || (displaySource_ && imageSource_)) return;
    using Platform::X11ConnectionError;
    std::shared_ptr<X11ScreenSource> images;
    try {
        images = std::make_shared<X11ScreenSource>();
    } catch (const X11ConnectionError&) {
        throw ScreenCaptureEngineError(ScreenCaptureEngineError::Kind::screenRecordingPermissionDenied);
    }
    try {
        displaySource_ = std::make_shared<Platform::RandrDisplaySource>(images->displayName());
    } catch (const X11ConnectionError& error) {
        if (error.kind() == X11ConnectionError::Kind::displayUnavailable) {
            throw ScreenCaptureEngineError(ScreenCaptureEngineError::Kind::screenRecordingPermissionDenied);
        }
        displaySource_ = std::make_shared<NoDisplaySource>();
    }
    imageSource_ = std::move(images);
}

std::vector<Platform::DisplayInfo> ScreenCaptureEngine::sortedDisplays() {
    auto displays = displaySource_->displays();
    std::sort(displays.begin(), displays.end(), [](const auto& a, const auto& b) { return a.displayID < b.displayID; });
    return displays;
}

void ScreenCaptureEngine::start() {
    std::lock_guard control(controlMutex_);
    {
        std::lock_guard lock(mutex_);
        if (stream_) throw ScreenCaptureEngineError(ScreenCaptureEngineError::Kind::alreadyRunning);
        ++timerGeneration_;  // cancels any timer of an earlier polling-only run
    }
    openDefaultSources();
    if (!imageSource_ || !displaySource_ || !imageSource_->canReadScreen()) {
        throw ScreenCaptureEngineError(ScreenCaptureEngineError::Kind::screenRecordingPermissionDenied);
    }

    const auto displays = sortedDisplays();
    if (displays.empty()) {
        startPollingOnly(std::nullopt);
        return;
    }
    const auto& selection = configuration_.displaySelection;
    if (selection.kind() == ScreenCaptureDisplaySelection::Kind::all) {
        auto grabber = openComposite(displays);
        if (!grabber) {
            // No shared memory with this server: still images only.
            startPollingOnly(std::nullopt);
            return;
        }
        startStream(std::move(grabber), std::nullopt);
        return;
    }
    const Platform::DisplayInfo* chosen = &displays.front();
    if (selection.kind() == ScreenCaptureDisplaySelection::Kind::single) {
        auto it = std::find_if(displays.begin(), displays.end(),
                               [&](const auto& d) { return d.displayID == selection.displayID(); });
        if (it != displays.end()) chosen = &*it;
    }

    auto grabber = imageSource_->openStream(chosen->bounds);
    if (!grabber) {
        // No shared memory with this server: still images only.
        startPollingOnly(chosen->displayID);
        return;
    }
    startStream(std::move(grabber), chosen->displayID);
}

std::unique_ptr<ScreenStream> ScreenCaptureEngine::openComposite(const std::vector<Platform::DisplayInfo>& displays) {
    std::vector<std::unique_ptr<ScreenStream>> parts;
    for (const auto& display : displays) {
        auto part = imageSource_->openStream(display.bounds);
        if (!part) return nullptr;
        parts.push_back(std::move(part));
    }
    // One display is its own composite.
    if (parts.size() == 1) return std::move(parts.front());
    return std::make_unique<CompositeScreenStream>(std::move(parts));
}

void ScreenCaptureEngine::startStream(std::unique_ptr<ScreenStream> grabber, std::optional<std::uint32_t> displayID) {
    auto state = std::make_shared<StreamState>(clock_->now(), streamInterval());
    state->grabber = std::move(grabber);
    {
        std::lock_guard lock(mutex_);
        displayID_ = displayID;
        fallbackOnlyRunning_ = false;
        stream_ = state;
        resetFrameChainLocked();
    }
    startTimer();
    streamQueue_->async([this, state] { streamTick(state); });
}

void ScreenCaptureEngine::startPollingOnly(std::optional<std::uint32_t> displayID) {
    if (!stillImage(displayID)) throw ScreenCaptureEngineError(ScreenCaptureEngineError::Kind::noDisplayAvailable);
    {
        std::lock_guard lock(mutex_);
        stream_.reset();
        displayID_ = displayID;
        fallbackOnlyRunning_ = true;
        resetFrameChainLocked();
    }
    startTimer();
}

void ScreenCaptureEngine::stop() noexcept {
    std::lock_guard control(controlMutex_);
    std::shared_ptr<StreamState> taken;
    {
        std::lock_guard lock(mutex_);
        ++timerGeneration_;
        displayID_.reset();
        fallbackOnlyRunning_ = false;
        taken = std::move(stream_);
        stream_.reset();
        lastFrame_.reset();
    }
    // Wait for a grab in progress (or end the wait for a change) and release
    // the stream's connection and shared memory now rather than at its next
    // (cancelled) tick.
    if (taken) {
        taken->waiter.wake();
        streamQueue_->sync([&] { taken->grabber.reset(); });
    }
}

void ScreenCaptureEngine::startTimer() {
    std::uint64_t generation = 0;
    Clock::TimePoint first;
    {
        std::lock_guard lock(mutex_);
        generation = ++timerGeneration_;
        timerArmed_ = true;
        first = clock_->now() + streamSilenceLimit;
    }
    scheduleTimer(generation, first);
}

void ScreenCaptureEngine::scheduleTimer(std::uint64_t generation, Clock::TimePoint deadline) {
    sampleQueue_->at(deadline, [this, generation, deadline] { timerEvent(generation, deadline); });
}

void ScreenCaptureEngine::timerEvent(std::uint64_t generation, Clock::TimePoint deadline) {
    std::optional<std::uint32_t> target;
    bool pollingOnly = false;
    std::optional<Clock::TimePoint> stillSince;
    std::shared_ptr<ScreenPixelBuffer> lastImage;
    bool streamSilent = false;
    std::optional<Clock::TimePoint> lastHeard;
    {
        std::lock_guard lock(mutex_);
        if (generation != timerGeneration_) return;
        if ((!stream_ && !fallbackOnlyRunning_) || (stream_ && streamWaiting_)) {
            // Stopped, or the stream sleeps until the screen changes: there
            // is no gap to fill. The stream arms the timer again when it wakes.
            timerArmed_ = false;
            return;
        }
        target = displayID_;
        pollingOnly = fallbackOnlyRunning_;
        stillSince = pollingStillSince_;
        lastImage = lastFrame_;
        lastHeard = lastStreamFrameAt_;
        streamSilent = !lastStreamFrameAt_ || clock_->now() - *lastStreamFrameAt_ >= streamSilenceLimit;
    }
    if (!streamSilent) {
        // The stream is alive: nothing to do before it could have been
        // silent for the whole limit (lastHeard is set: the stream is not
        // silent otherwise).
        const auto now = clock_->now();
        Clock::TimePoint next = nextSlot(deadline, timerInterval(), now);
        if (*lastHeard + streamSilenceLimit > next) {
            next = nextSlot(deadline, timerInterval(), *lastHeard + streamSilenceLimit - Clock::Duration(1));
        }
        scheduleTimer(generation, next);
        return;
    }
    // Read before the image: the next slot follows from when this one was
    // served, not from when its read happened to end.
    const auto now = clock_->now();
    if (!pollingOnly) scheduleTimer(generation, nextSlot(deadline, timerInterval(), now));

    auto buffer = stillImage(target);
    if (pollingOnly) {
        // Polling-only mode delivers only what changed: an image like the
        // last one goes nowhere, and a screen that stayed unchanged for a
        // while is looked at less often.
        // Counted on the timer's grid, from this event's slot.
        const bool unchanged = buffer && lastImage && samePixels(*buffer, *lastImage);
        if (!unchanged || !stillSince) stillSince = deadline;
        const bool resting = unchanged && deadline - *stillSince >= stillLookDelay;
        const auto after = resting ? restingFrom(deadline, now) - Clock::Duration(1) : now;
        scheduleTimer(generation, nextSlot(deadline, timerInterval(), after));
        {
            std::lock_guard lock(mutex_);
            if (generation == timerGeneration_) pollingStillSince_ = stillSince;
        }
        if (unchanged) return;
    }
    if (!buffer) return;
    const std::uint64_t timestampUs = clock_->wallMicros();
    FrameHandler handler;
    std::uint64_t frameID = 0;
    {
        std::lock_guard lock(mutex_);
        if (generation != timerGeneration_ || (!stream_ && !fallbackOnlyRunning_)) return;
        if (timestampUs < lastTimestampUs_) return;  // a newer image went out already
        lastTimestampUs_ = timestampUs;
        frameID = nextFrameID_++;
        // The next stream frame's changes are not relative to this image.
        lastStreamFrameID_ = 0;
        lastFrame_ = buffer;
        lastFrameID_ = frameID;
        handler = onFrame_;
    }
    callHandler(handler, CapturedScreenFrame{frameID, timestampUs, std::move(buffer), 0, {}});
}

void ScreenCaptureEngine::resetFrameChainLocked() {
    nextFrameID_ = 1;
    pollingStillSince_.reset();
    lastTimestampUs_ = 0;
    lastStreamFrameAt_.reset();
    lastStreamFrameID_ = 0;
    lastFrame_.reset();
    lastFrameID_ = 0;
    streamWaiting_ = false;
}

void ScreenCaptureEngine::streamTick(const std::shared_ptr<StreamState>& state) {
    if (!state->grabber) return;
    // A stream whose last read answered is alive while it reads again: until
    // this tick has told, the fill-in timer stands back to the next slot,
    // whatever the clock did meanwhile. A read that fails takes that back.
    std::optional<Clock::TimePoint> heardBefore;
    std::optional<Clock::TimePoint> vouched;
    {
        std::lock_guard lock(mutex_);
        if (stream_ != state) return;
        if (state->lastReadAnswered) {
            heardBefore = lastStreamFrameAt_;
            vouched =
                std::max(state->pacer.deadline() + streamInterval(), lastStreamFrameAt_.value_or(Clock::TimePoint{}));
            lastStreamFrameAt_ = vouched;
        }
    }
    state->lastReadAnswered = false;
    const auto takeBackVouch = [&] {
        if (!vouched) return;
        std::lock_guard lock(mutex_);
        if (stream_ == state && lastStreamFrameAt_ == vouched) lastStreamFrameAt_ = heardBefore;
    };
    // Nothing owed to the consumer and nothing noted on the screen: sleep
    // until the screen changes, with no request to the server meanwhile.
    // While the screen keeps changing, the first look finds a change and the
    // tick goes straight on. Otherwise the stream counts as waiting before it
    // looks a last time, so the fill-in timer never takes a still image in
    // the moment between finding nothing and sleeping, and a change noted
    // between the two looks is served at once.
    if (state->haveImage && state->unsentChanges.empty() && state->waiter.isUsable() &&
        state->grabber->changeDescriptor() >= 0 && !state->grabber->hasChanges()) {
        if (!enterWaiting(state)) return;
        if (!state->grabber->hasChanges()) {
            warmPool(*state);
            waitForChange(state);
            return;
        }
        if (!leaveWaiting(state)) return;
    }
    // Changes are taken before the pixels are read, so a change made while
    // reading shows up again next time.
    auto changes = state->grabber->takeChanges();
    if (changes) changes->insert(changes->end(), state->unsentChanges.begin(), state->unsentChanges.end());
    state->unsentChanges.clear();
    const bool incremental = changes.has_value() && state->haveImage;
    // Nothing changed: nothing is read, converted or delivered, and the
    // stream counts as alive.
    auto noteUnchanged = [&] {
        state->lastReadAnswered = true;
        const auto now = clock_->now();
        std::lock_guard lock(mutex_);
        if (stream_ == state) lastStreamFrameAt_ = std::max(now, lastStreamFrameAt_.value_or(now));
    };
    if (incremental && changes->empty()) {
        noteUnchanged();
    } else {
        ScreenGrab grab = incremental ? state->grabber->grabParts(*changes) : state->grabber->grab();
        const std::uint64_t timestampUs = clock_->wallMicros();
        // A stream that cannot tell what changed shows it by its pixels.
        const bool unchanged = grab.isSuccess() && !changes && state->sameAsLastRead(*grab.image()) && state->haveImage;
        if (unchanged) {
            noteUnchanged();
        } else if (grab.isSuccess()) {
            state->lastReadAnswered = true;
            state->changedAt = state->pacer.deadline();
            state->haveImage = true;
            const BgraImageView& image = *grab.image();
            const bool unscaled = image.width == bufferWidth() && image.height == bufferHeight();
            const std::uint64_t tag = nextContentTag_++;
            state->noteImage(tag, incremental && unscaled ? &*changes : nullptr);
            state->image = image;
            state->imageTag = tag;
            std::uint64_t previousTag = 0;
            if (auto buffer = acquireBuffer(&previousTag)) {
                if (!unscaled || !state->bringUpToDate(image, previousTag, *buffer)) copyScaled(image, *buffer);
                if (unscaled) buffer->setContentTag(tag);
                // Changes are passed on only where the image is not scaled.
                const bool relative = incremental && !state->chainBroken && unscaled;
                std::vector<DidadivuMedia::PixelRect> changed =
                    relative ? pixelRects(*changes) : std::vector<DidadivuMedia::PixelRect>{};
                state->chainBroken = false;
                sampleQueue_->async([this, state, buffer = std::move(buffer), timestampUs, relative,
                                     changed = std::move(changed)]() mutable {
                    deliverStreamFrame(state, std::move(buffer), timestampUs, relative, std::move(changed));
                });
            } else if (incremental && changes->size() <= maximumUnsentChanges) {
                // Without a free buffer the consumer is behind: this frame is
                // skipped, and its changes go with the next one.
                state->unsentChanges = std::move(*changes);
            } else {
                // Skipped, and too much to carry over: the next frame reads
                // and sends the whole image.
                state->haveImage = false;
                state->chainBroken = true;
            }
        } else if (grab.outcome() == ScreenGrab::Outcome::permanentFailure) {
            // The stream is over; the timer fills in with still images.
            takeBackVouch();
            state->image.reset();
            state->grabber.reset();
            return;
        } else {
            takeBackVouch();
            // The changes taken may not have been read: read everything next.
            state->image.reset();
            state->haveImage = false;
            state->chainBroken = true;
        }
    }
    const auto now = clock_->now();
    // A screen that only reading can tell unchanged, and that stayed so for
    // a while, is looked at less often; the look that finds a change brings
    // the stream back to every slot. Both are counted on the grid (from the
    // slot just served), so the rest does not depend on how long a look took.
    const auto served = state->pacer.deadline();
    const bool resting = !changes && state->haveImage && served - state->changedAt >= stillLookDelay;
    const auto deadline = resting ? state->pacer.restUntil(restingFrom(served, now)) : state->pacer.advance(now);
    missedSlots_.store(state->pacer.skippedSlots());
    if (resting) {
        warmPool(*state);
        // The stream is alive until its next look: the fill-in timer stands
        // back for as long.
        std::lock_guard lock(mutex_);
        if (stream_ == state) lastStreamFrameAt_ = std::max(deadline, lastStreamFrameAt_.value_or(deadline));
    }
    streamQueue_->at(deadline, [this, state] { streamTick(state); });
}

void ScreenCaptureEngine::warmPool(StreamState& state) {
    if (state.poolWarm || !state.haveImage || !state.image) return;
    state.poolWarm = true;
    const BgraImageView& image = *state.image;
    const bool unscaled = image.width == bufferWidth() && image.height == bufferHeight();
    // Every buffer the pool can still hand out, held at once, each written
    // where it never was (the consumer keeps those it holds).
    std::vector<std::shared_ptr<ScreenPixelBuffer>> held;
    try {
        while (auto buffer = pool_.acquire()) {
            if (buffer->contentTag() == 0) {
                copyScaled(image, *buffer);
                if (unscaled) buffer->setContentTag(state.imageTag);
            }
            held.push_back(std::move(buffer));
        }
    } catch (const std::exception&) {
        // No memory for another buffer: the next frame finds out again.
    }
}

bool ScreenCaptureEngine::enterWaiting(const std::shared_ptr<StreamState>& state) {
    std::lock_guard lock(mutex_);
    if (stream_ != state) return false;
    streamWaiting_ = true;
    return true;
}

bool ScreenCaptureEngine::leaveWaiting(const std::shared_ptr<StreamState>& state) {
    const auto now = clock_->now();
    std::optional<std::uint64_t> timerToArm;
    {
        std::lock_guard lock(mutex_);
        if (stream_ != state) return false;  // stopped meanwhile
        streamWaiting_ = false;
        lastStreamFrameAt_ = now;  // alive until now
        if (!timerArmed_) {
            timerArmed_ = true;
            timerToArm = timerGeneration_;
        }
    }
    if (timerToArm) scheduleTimer(*timerToArm, now + streamSilenceLimit);
    return true;
}

void ScreenCaptureEngine::waitForChange(const std::shared_ptr<StreamState>& state) {
    // Only stop() wakes the waiter, and it takes the stream out first.
    (void)state->waiter.wait(state->grabber->changeDescriptor());
    if (!leaveWaiting(state)) return;
    const auto now = clock_->now();
    // The change is served at the next slot of the grid, or at once when the
    // slot before it passed only a moment ago (at most half an interval).
    const auto deadline = state->pacer.resume(now);
    streamQueue_->at(deadline, [this, state] { streamTick(state); });
}

void ScreenCaptureEngine::deliverStreamFrame(const std::shared_ptr<StreamState>& state,
                                             std::shared_ptr<ScreenPixelBuffer> buffer, std::uint64_t timestampUs,
                                             bool relative, std::vector<DidadivuMedia::PixelRect> changed) {
    FrameHandler handler;
    CapturedScreenFrame frame;
    {
        std::lock_guard lock(mutex_);
        if (stream_ != state) return;  // a frame of a stopped stream
        lastStreamFrameAt_ = clock_->now();
        // A still image read after this frame was grabbed went out first:
        // this one would show the screen going back in time.
        if (timestampUs < lastTimestampUs_) {
            lastStreamFrameID_ = 0;
            return;
        }
        lastTimestampUs_ = timestampUs;
        frame.frameID = nextFrameID_++;
        frame.timestampUs = timestampUs;
        if (relative && lastStreamFrameID_ != 0) {
            frame.changedSince = lastStreamFrameID_;
            frame.changedRects = std::move(changed);
        }
        lastStreamFrameID_ = frame.frameID;
        lastFrame_ = buffer;
        lastFrameID_ = frame.frameID;
        handler = onFrame_;
    }
    frame.pixelBuffer = std::move(buffer);
    callHandler(handler, std::move(frame));
}

void ScreenCaptureEngine::refresh() {
    sampleQueue_->async([this] { repeatLastFrame(); });
}

void ScreenCaptureEngine::repeatLastFrame() {
    FrameHandler handler;
    CapturedScreenFrame frame;
    {
        std::lock_guard lock(mutex_);
        if ((!stream_ && !fallbackOnlyRunning_) || !lastFrame_) return;
        frame.frameID = nextFrameID_++;
        frame.timestampUs = std::max(clock_->wallMicros(), lastTimestampUs_);
        frame.pixelBuffer = lastFrame_;
        frame.changedSince = lastFrameID_;  // the same picture: nothing changed
        lastTimestampUs_ = frame.timestampUs;
        if (lastStreamFrameID_ == lastFrameID_) lastStreamFrameID_ = frame.frameID;
        lastFrameID_ = frame.frameID;
        handler = onFrame_;
    }
    callHandler(handler, std::move(frame));
}

std::shared_ptr<ScreenPixelBuffer> ScreenCaptureEngine::acquireBuffer(std::uint64_t* previousTag) {
    std::shared_ptr<ScreenPixelBuffer> buffer;
    try {
        buffer = pool_.acquire();
    } catch (const std::exception&) {
        return nullptr;  // the configured size cannot be allocated
    }
    if (!buffer) {
        ++droppedFrames_;
        return nullptr;
    }
    // Whoever writes the buffer now names its content anew.
    if (previousTag) *previousTag = buffer->contentTag();
    buffer->setContentTag(0);
    return buffer;
}

std::shared_ptr<ScreenPixelBuffer> ScreenCaptureEngine::stillImage(std::optional<std::uint32_t> displayID) {
    if (configuration_.displaySelection.kind() == ScreenCaptureDisplaySelection::Kind::all) return composite();
    std::optional<Platform::DisplayRect> rect;
    if (displayID) {
        for (const auto& display : displaySource_->displays()) {
            if (display.displayID == *displayID) rect = display.bounds;
        }
    } else {
        rect = imageSource_->screenBounds();
    }
    if (!rect) return nullptr;
    const ScreenGrab grab = imageSource_->snapshot(*rect);
    if (!grab.isSuccess()) return nullptr;
    auto buffer = acquireBuffer();
    if (!buffer) return nullptr;
    copyScaled(*grab.image(), *buffer);
    return buffer;
}

std::shared_ptr<ScreenPixelBuffer> ScreenCaptureEngine::composite() {
    const auto displays = sortedDisplays();
    if (displays.empty()) {
        const auto screen = imageSource_->screenBounds();
        if (!screen) return nullptr;
        const ScreenGrab grab = imageSource_->snapshot(*screen);
        if (!grab.isSuccess()) return nullptr;
        auto buffer = acquireBuffer();
        if (buffer) copyScaled(*grab.image(), *buffer);
        return buffer;
    }

    std::vector<std::pair<Platform::DisplayRect, ScreenGrab>> pieces;
    for (const auto& display : displays) {
        ScreenGrab grab = imageSource_->snapshot(display.bounds);
        if (grab.isSuccess()) pieces.emplace_back(display.bounds, std::move(grab));
    }
    if (pieces.empty()) return nullptr;
    std::vector<Platform::DisplayRect> rects;
    for (const auto& piece : pieces) rects.push_back(piece.first);
    const Platform::DisplayRect box = Platform::boundingBox(rects);

    auto buffer = acquireBuffer();
    if (!buffer) return nullptr;
    clear(*buffer);  // areas that no display covers stay black
    const std::int64_t width = buffer->width();
    const std::int64_t height = buffer->height();
    auto mapX = [&](std::int64_t x) {
        return static_cast<std::int32_t>(((x - box.x) * width + box.width / 2) / box.width);
    };
    auto mapY = [&](std::int64_t y) {
        return static_cast<std::int32_t>(((y - box.y) * height + box.height / 2) / box.height);
    };
    for (const auto& [rect, grab] : pieces) {
        const std::int32_t x0 = mapX(rect.x);
        const std::int32_t y0 = mapY(rect.y);
        const std::int32_t x1 = mapX(std::int64_t{rect.x} + rect.width);
        const std::int32_t y1 = mapY(std::int64_t{rect.y} + rect.height);
        copyScaledInto(*grab.image(), *buffer, x0, y0, x1 - x0, y1 - y0);
    }
    return buffer;
}

}  // namespace DidadivuCapture
