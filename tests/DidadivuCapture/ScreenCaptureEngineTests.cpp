#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "DidadivuCapture/ScreenCaptureEngine.h"
#include "fakes/FakeDisplaySource.h"
#include "fakes/FakeScreenImageSource.h"
#include "fakes/ManualClock.h"
#include "support/Eventually.h"

namespace {

using namespace std::chrono_literals;
using DidadivuCapture::CapturedScreenFrame;
using DidadivuCapture::ScreenCaptureDisplaySelection;
using DidadivuCapture::ScreenCaptureEngine;
using DidadivuCapture::ScreenCaptureEngineConfiguration;
using DidadivuCapture::ScreenCaptureEngineError;
using Fakes::fakeDisplay;
using Fakes::FakeScreenImageSource;
using Platform::DisplayRect;

constexpr std::uint32_t red = 0xff0000;
constexpr std::uint32_t green = 0x00ff00;
constexpr std::uint32_t blue = 0x0000ff;

std::uint32_t rgbAt(const CapturedScreenFrame& frame, int x, int y) {
    const std::uint8_t* p = frame.pixelBuffer->view().pixel(x, y);
    return (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}

// Scaling filters may round a channel by a step or two.
bool nearColour(std::uint32_t a, std::uint32_t b) {
    for (int shift : {0, 8, 16}) {
        const int ca = static_cast<int>((a >> shift) & 0xff);
        const int cb = static_cast<int>((b >> shift) & 0xff);
        if (std::abs(ca - cb) > 3) return false;
    }
    return true;
}

// Waits for something the engine's threads do.
using TestSupport::eventually;

// Collects frames; can hold the frame queue inside the callback. Unless told
// to keep every frame's pixels, it lets go of all but the newest two buffers,
// as an encoder would, and notes each frame's top-left colour.
class FrameSink {
public:
    explicit FrameSink(bool keepAllPixels = false) : keepAllPixels_(keepAllPixels) {}

    void attach(ScreenCaptureEngine& engine) {
        engine.setOnFrame([this](const CapturedScreenFrame& frame) {
            std::unique_lock lock(mutex_);
            corners_.push_back(rgbAt(frame, 1, 1));
            frames_.push_back(frame);
            if (!keepAllPixels_ && frames_.size() > 2) frames_[frames_.size() - 3].pixelBuffer.reset();
            changed_.notify_all();
            changed_.wait(lock, [&] { return !holding_; });
        });
    }
    bool waitFor(std::size_t count, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return frames_.size() >= count; });
    }
    // Waits for a frame read at `timestampUs` (a wall time of the rig's
    // clock) or later. Frames reach the callback in order and their times
    // never decrease, so every frame the engine made before that one is in
    // by then: countBefore() tells how many there were.
    bool waitForFrameAt(std::uint64_t timestampUs, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout,
                                 [&] { return !frames_.empty() && frames_.back().timestampUs >= timestampUs; });
    }
    // The frames read before `timestampUs`.
    std::size_t countBefore(std::uint64_t timestampUs) {
        std::lock_guard lock(mutex_);
        std::size_t count = 0;
        for (const auto& frame : frames_) count += frame.timestampUs < timestampUs ? 1 : 0;
        return count;
    }
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return frames_.size();
    }
    std::vector<CapturedScreenFrame> frames() {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    void hold(bool on) {
        std::lock_guard lock(mutex_);
        holding_ = on;
        changed_.notify_all();
    }
    std::vector<std::uint32_t> corners() {
        std::lock_guard lock(mutex_);
        return corners_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        frames_.clear();
        corners_.clear();
    }
    // Lets go of every frame's pixels, keeping the frames' other fields.
    void releasePixels() {
        std::lock_guard lock(mutex_);
        for (auto& frame : frames_) frame.pixelBuffer.reset();
    }

private:
    const bool keepAllPixels_;
    std::mutex mutex_;
    std::vector<std::uint32_t> corners_;
    std::condition_variable changed_;
    std::vector<CapturedScreenFrame> frames_;
    bool holding_ = false;
};

// Three displays side by side, each painted its own colour, listed out of
// identifier order.
struct Rig {
    explicit Rig(bool keepAllPixels = false) : sink(keepAllPixels) {
        screen->fill({0, 0, 40, 40}, red);
        screen->fill({40, 0, 40, 40}, green);
        screen->fill({80, 0, 40, 40}, blue);
    }

    std::shared_ptr<Fakes::ManualClock> clock = std::make_shared<Fakes::ManualClock>();
    std::shared_ptr<FakeScreenImageSource> screen = std::make_shared<FakeScreenImageSource>(120, 40);
    std::shared_ptr<Fakes::FakeDisplaySource> displays =
        std::make_shared<Fakes::FakeDisplaySource>(std::vector<Platform::DisplayInfo>{
            fakeDisplay(30, {80, 0, 40, 40}), fakeDisplay(10, {0, 0, 40, 40}), fakeDisplay(20, {40, 0, 40, 40})});
    FrameSink sink;
    std::uint32_t touches = 0;

    // Waits until the stream has served its slot and waits for the next
    // one: after its latest read its thread has looked at the clock three
    // times more (at most two looks end a tick, the third is its queue's),
    // so moving the clock from here on cannot overtake the tick.
    bool streamWaits() {
        int grabbed = -1;
        std::uint64_t reads = 0;
        return eventually([&] {
            const auto thread = screen->grabThread();
            if (screen->grabs() != grabbed) {
                grabbed = screen->grabs();
                reads = clock->readsBy(thread);
                return false;
            }
            return clock->readsBy(thread) >= reads + 3;
        });
    }

    // Changes one pixel in the bottom-right corner of every display, so
    // that the next read finds the screen changed.
    void touch() {
        ++touches;
        for (int x : {39, 79, 119}) screen->fill({x, 39, 1, 1}, touches);
    }

    std::unique_ptr<ScreenCaptureEngine> engine(ScreenCaptureEngineConfiguration configuration) {
        auto e = std::make_unique<ScreenCaptureEngine>(configuration, displays, screen, clock);
        sink.attach(*e);
        return e;
    }
};

ScreenCaptureEngineConfiguration config(std::int64_t fps, ScreenCaptureDisplaySelection selection,
                                        std::int64_t width = 40, std::int64_t height = 40, std::int64_t depth = 3) {
    return ScreenCaptureEngineConfiguration(width, height, fps, depth, selection);
}

TEST(ScreenCaptureEngineConfiguration, RaisesValuesBelowOneAndMapsTheSelection) {
    const ScreenCaptureEngineConfiguration raised(0, -5, 0, 0, std::optional<std::uint32_t>{});
    EXPECT_EQ(raised.width, 1);
    EXPECT_EQ(raised.height, 1);
    EXPECT_EQ(raised.framesPerSecond, 1);
    EXPECT_EQ(raised.queueDepth, 1);
    EXPECT_EQ(raised.displaySelection, ScreenCaptureDisplaySelection::main());

    const ScreenCaptureEngineConfiguration byID(1920, 1080, 60, 3, std::optional<std::uint32_t>{77});
    EXPECT_EQ(byID.displaySelection, ScreenCaptureDisplaySelection::single(77));
    EXPECT_EQ(byID, ScreenCaptureEngineConfiguration(1920, 1080, 60, 3, ScreenCaptureDisplaySelection::single(77)));

    const ScreenCaptureEngineConfiguration all(1920, 1080, 60, 3, ScreenCaptureDisplaySelection::all());
    EXPECT_FALSE(all.selectedDisplayID.has_value());
    EXPECT_NE(ScreenCaptureDisplaySelection::single(1), ScreenCaptureDisplaySelection::single(2));
}

TEST(ScreenCaptureEngine, StreamFramesFollowTheClockWithIncreasingNumbersAndWallTimes) {
    Rig rig;
    auto engine = rig.engine(config(10, ScreenCaptureDisplaySelection::single(20)));
    const std::uint64_t startWall = rig.clock->wallMicros();
    engine->start();
    EXPECT_TRUE(engine->isRunning());
    EXPECT_EQ(engine->displayID(), 20u);
    ASSERT_TRUE(rig.sink.waitFor(1));
    for (std::size_t i = 1; i < 6; ++i) {
        ASSERT_TRUE(rig.streamWaits());
        rig.touch();
        rig.clock->advance(100ms);
        // A frame made ahead of its interval would come before this one.
        ASSERT_TRUE(rig.sink.waitForFrameAt(rig.clock->wallMicros()));
        EXPECT_EQ(rig.sink.count(), i + 1) << "a frame ahead of its interval";
    }
    const auto frames = rig.sink.frames();
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].frameID, i + 1);
        EXPECT_EQ(frames[i].timestampUs, startWall + i * 100'000);
        EXPECT_EQ(rig.sink.corners()[i], green);
        EXPECT_EQ(frames[i].encoderView().frameNumber, i + 1);
    }
    EXPECT_EQ(rig.screen->snapshots(), 0) << "a live stream needs no still images";
}

TEST(ScreenCaptureEngine, ChoosesTheDisplayBySelection) {
    struct Case {
        ScreenCaptureDisplaySelection selection;
        std::uint32_t expectedID;
        std::uint32_t expectedColour;
    };
    const Case cases[] = {
        {ScreenCaptureDisplaySelection::single(30), 30, blue},
        {ScreenCaptureDisplaySelection::single(20), 20, green},
        {ScreenCaptureDisplaySelection::single(99), 10, red},  // unknown: the lowest identifier
        {ScreenCaptureDisplaySelection::main(), 10, red},
    };
    for (const auto& c : cases) {
        Rig rig;
        auto engine = rig.engine(config(10, c.selection));
        engine->start();
        ASSERT_TRUE(rig.sink.waitFor(1));
        EXPECT_EQ(engine->displayID(), c.expectedID);
        EXPECT_EQ(rgbAt(rig.sink.frames()[0], 5, 5), c.expectedColour);
    }
}

TEST(ScreenCaptureEngine, ScalesToTheConfiguredSize) {
    Rig rig;
    auto engine = rig.engine(config(10, ScreenCaptureDisplaySelection::single(30), 17, 9));
    engine->start();
    ASSERT_TRUE(rig.sink.waitFor(1));
    const auto frame = rig.sink.frames()[0];
    EXPECT_EQ(frame.pixelBuffer->width(), 17);
    EXPECT_EQ(frame.pixelBuffer->height(), 9);
    EXPECT_GE(frame.pixelBuffer->stride(), 17 * 4);
    EXPECT_TRUE(nearColour(rgbAt(frame, 8, 4), blue));
    const auto view = frame.encoderView();
    EXPECT_EQ(view.data, frame.pixelBuffer->data()) << "the encoder reads the frame in place";
    EXPECT_EQ(view.stride, frame.pixelBuffer->stride());
}

TEST(ScreenCaptureEngine, StillImagesFillInWhileTheStreamIsSilent) {
    Rig rig;
    rig.screen->setStreamMode(FakeScreenImageSource::StreamMode::silent);
    auto engine = rig.engine(config(10, ScreenCaptureDisplaySelection::single(10)));
    const std::uint64_t startWall = rig.clock->wallMicros();
    engine->start();
    // The clock moves on once the silent stream has tried its slot, so that
    // its slots keep to the clock's steps.
    ASSERT_TRUE(rig.streamWaits());
    rig.clock->advance(299ms);
    rig.clock->advance(1ms);
    ASSERT_TRUE(rig.sink.waitFor(1));
    // A still image taken before 0.3 s would be the first frame.
    EXPECT_EQ(rig.sink.frames()[0].timestampUs, startWall + 300'000) << "no still image before 0.3 s";
    ASSERT_TRUE(rig.streamWaits());
    rig.clock->advance(100ms);
    ASSERT_TRUE(rig.sink.waitFor(2));
    EXPECT_GT(rig.screen->snapshots(), 0);

    // The stream comes back: its frames continue the numbering and the
    // still images stop.
    rig.screen->setStreamMode(FakeScreenImageSource::StreamMode::delivering);
    ASSERT_TRUE(rig.streamWaits());
    rig.clock->advance(100ms);
    ASSERT_TRUE(rig.sink.waitFor(3));
    // Each frame is a stream frame or a still image of one snapshot: more
    // frames than snapshots means the stream's first frame has gone out.
    ASSERT_TRUE(
        eventually([&] { return rig.sink.frames().size() > static_cast<std::size_t>(rig.screen->snapshots()); }));
    // Each step's frame comes after everything the engine did before it on
    // the frame queue, still images included.
    const auto step = [&] {
        if (!rig.streamWaits()) return false;
        rig.touch();
        rig.clock->advance(100ms);
        return rig.sink.waitForFrameAt(rig.clock->wallMicros());
    };
    ASSERT_TRUE(step());
    const int snapshotsWhileLive = rig.screen->snapshots();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(step());
    EXPECT_EQ(rig.screen->snapshots(), snapshotsWhileLive);

    // Silent again: still images resume 0.3 s after the last stream frame.
    rig.screen->setStreamMode(FakeScreenImageSource::StreamMode::silent);
    rig.clock->advance(200ms);
    rig.clock->advance(200ms);
    ASSERT_TRUE(rig.sink.waitForFrameAt(rig.clock->wallMicros()));

    const auto frames = rig.sink.frames();
    for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i].frameID, i + 1);
    for (auto corner : rig.sink.corners()) EXPECT_EQ(corner, red);
}

TEST(ScreenCaptureEngine, StillImageTimerFiresAtMostOneHundredTwentyTimesPerSecond) {
    Rig rig;
    rig.screen->setStreamMode(FakeScreenImageSource::StreamMode::silent);
    auto engine = rig.engine(config(240, ScreenCaptureDisplaySelection::main(), 40, 40, 200));
    engine->start();
    rig.clock->advance(300ms);
    ASSERT_TRUE(rig.sink.waitFor(1));
    for (int i = 0; i < 500; ++i) {
        rig.clock->advance(2ms);
        std::this_thread::sleep_for(1ms);
    }
    // One more still image: every one the second above gave came before it.
    const std::uint64_t end = rig.clock->wallMicros();
    rig.clock->advance(10ms);
    ASSERT_TRUE(rig.sink.waitForFrameAt(rig.clock->wallMicros()));
    const std::size_t count = rig.sink.countBefore(end + 1);
    EXPECT_LE(count, 121u);
    EXPECT_GE(count, 2u);
}

TEST(ScreenCaptureEngine, AllDisplaysComposeTheBoundingBoxAndLeaveUncoveredAreasBlack) {
    // Two displays of different heights; the framebuffer below the shorter one
    // holds something that belongs to no display.
    struct Case {
        std::int64_t width, height;
        int sx, sy;  // scale divisors for the sample points
    };
    for (const bool streamed : {true, false})
        for (const Case c : {Case{100, 30, 1, 1}, Case{50, 15, 2, 2}}) {
            SCOPED_TRACE(streamed ? "streamed" : "still images (no shared memory)");
            auto clock = std::make_shared<Fakes::ManualClock>();
            auto screen = std::make_shared<FakeScreenImageSource>(100, 30);
            screen->setStreamsAvailable(streamed);
            screen->fill({0, 0, 40, 30}, blue);
            screen->fill({0, 0, 40, 20}, red);
            screen->fill({40, 0, 60, 30}, green);
            auto displays = std::make_shared<Fakes::FakeDisplaySource>(
                std::vector<Platform::DisplayInfo>{fakeDisplay(7, {0, 0, 40, 20}), fakeDisplay(9, {40, 0, 60, 30})});
            FrameSink sink;
            ScreenCaptureEngine engine(config(30, ScreenCaptureDisplaySelection::all(), c.width, c.height), displays,
                                       screen, clock);
            sink.attach(engine);
            engine.start();
            EXPECT_EQ(engine.isRunning(), streamed) << "all displays is streamed, one stream per display";
            EXPECT_FALSE(engine.displayID().has_value());
            EXPECT_EQ(screen->streamsOpened(), streamed ? 2 : 0);
            // A stream's first composite comes at once, still images after 0.3 s.
            if (!streamed) clock->advance(300ms);
            ASSERT_TRUE(sink.waitFor(1));
            const auto frame = sink.frames()[0];
            EXPECT_EQ(frame.pixelBuffer->width(), c.width);
            EXPECT_EQ(frame.pixelBuffer->height(), c.height);
            EXPECT_TRUE(nearColour(rgbAt(frame, 10 / c.sx, 10 / c.sy), red));
            EXPECT_EQ(rgbAt(frame, 10 / c.sx, 26 / c.sy), 0u);
            EXPECT_TRUE(nearColour(rgbAt(frame, 70 / c.sx, 26 / c.sy), green));
        }
}

TEST(ScreenCaptureEngine, StartTwiceWhileStreamingThrowsAlreadyRunning) {
    Rig rig;
    auto engine = rig.engine(config(10, ScreenCaptureDisplaySelection::main()));
    engine->stop();  // idle: returns at once
    engine->start();
    try {
        engine->start();
        FAIL() << "second start succeeded";
    } catch (const ScreenCaptureEngineError& error) {
        EXPECT_EQ(error, ScreenCaptureEngineError(ScreenCaptureEngineError::Kind::alreadyRunning));
    }
    EXPECT_EQ(rig.screen->streamsOpen(), 1);
}

TEST(ScreenCaptureEngine, PollingOnlyStartMayBeRepeated) {
    Rig rig;
    rig.screen->setStreamsAvailable(false);
    auto engine = rig.engine(config(10, ScreenCaptureDisplaySelection::all()));
    engine->start();
    EXPECT_NO_THROW(engine->start());
    rig.clock->advance(300ms);
    ASSERT_TRUE(rig.sink.waitFor(1));
    // The next still image comes after anything a second timer made.
    const std::uint64_t first = rig.clock->wallMicros();
    rig.touch();
    rig.clock->advance(100ms);
    ASSERT_TRUE(rig.sink.waitForFrameAt(rig.clock->wallMicros()));
    EXPECT_EQ(rig.sink.countBefore(first + 1), 1u) << "the first timer was replaced, not doubled";
}

TEST(ScreenCaptureEngine, StopReleasesTheStreamAndRestartNumbersFromOne) {
    Rig rig;
    auto engine = rig.engine(config(10, ScreenCaptureDisplaySelection::main()));
    engine->start();
    ASSERT_TRUE(rig.sink.waitFor(1));
    rig.touch();
    rig.clock->advance(100ms);
    ASSERT_TRUE(rig.sink.waitFor(2));
    engine->stop();
    EXPECT_FALSE(engine->isRunning());
    EXPECT_FALSE(engine->displayID().has_value());
    EXPECT_EQ(rig.screen->streamsOpen(), 0) << "stop releases the stream at once";
    rig.clock->advance(1s);

    // The restarted stream's first frame comes after anything the stopped
    // one still made.
    engine->start();
    ASSERT_TRUE(rig.sink.waitFor(3));
    const auto frames = rig.sink.frames();
    EXPECT_EQ(frames.size(), 3u) << "a stopped engine delivered a frame";
    EXPECT_EQ(frames.back().frameID, 1u);
}

TEST(ScreenCaptureEngine, FramesQueuedBeforeStopAreDropped) {
    Rig rig;
    auto engine = rig.engine(config(10, ScreenCaptureDisplaySelection::main()));
    rig.sink.hold(true);
    engine->start();
    ASSERT_TRUE(rig.sink.waitFor(1));  // the callback now blocks the frame queue
    rig.clock->advance(100ms);
    ASSERT_TRUE(eventually([&] { return rig.screen->grabs() >= 2; }));
    // The stream grabs the next slot's image only after it queued the one
    // before: once it has, the second frame waits behind the held first.
    rig.clock->advance(100ms);
    ASSERT_TRUE(eventually([&] { return rig.screen->grabs() >= 3; }));
    engine->stop();
    rig.sink.hold(false);
    // A restarted stream's first frame comes after the frames queued before.
    engine->start();
    ASSERT_TRUE(rig.sink.waitFor(2));
    const auto frames = rig.sink.frames();
    EXPECT_EQ(frames.size(), 2u) << "a frame queued before stop was delivered";
    EXPECT_EQ(frames.back().frameID, 1u);
}

TEST(ScreenCaptureEngine, ErrorsAtStart) {
    {
        Rig rig;
        rig.screen->setReadable(false);
        auto engine = rig.engine(config(10, ScreenCaptureDisplaySelection::main()));
        EXPECT_THROW(
            try { engine->start(); } catch (const ScreenCaptureEngineError& e) {
                EXPECT_EQ(e.kind(), ScreenCaptureEngineError::Kind::screenRecordingPermissionDenied);
                throw;
            },
            ScreenCaptureEngineError);
        EXPECT_EQ(rig.screen->streamsOpened(), 0);
    }
    for (auto selection : {ScreenCaptureDisplaySelection::all(), ScreenCaptureDisplaySelection::main()}) {
        Rig rig;
        rig.screen->setSnapshotsWork(false);
        rig.screen->setStreamsAvailable(false);
        auto engine = rig.engine(config(10, selection));
        EXPECT_THROW(
            try { engine->start(); } catch (const ScreenCaptureEngineError& e) {
                EXPECT_EQ(e.kind(), ScreenCaptureEngineError::Kind::noDisplayAvailable);
                throw;
            },
            ScreenCaptureEngineError);
        EXPECT_FALSE(engine->isRunning());
    }
}

TEST(ScreenCaptureEngine, WithoutStreamsOrListedDisplaysStillImagesServe) {
    {
        Rig rig;  // no shared memory: still images of the chosen display
        rig.screen->setStreamsAvailable(false);
        auto engine = rig.engine(config(10, ScreenCaptureDisplaySelection::single(30)));
        engine->start();
        EXPECT_FALSE(engine->isRunning());
        EXPECT_EQ(engine->displayID(), 30u);
        rig.clock->advance(300ms);
        ASSERT_TRUE(rig.sink.waitFor(1));
        EXPECT_EQ(rgbAt(rig.sink.frames()[0], 5, 5), blue);
    }
    {
        Rig rig;  // no display listed: the whole screen
        rig.displays->setDisplays({});
        auto engine = rig.engine(config(10, ScreenCaptureDisplaySelection::main(), 120, 40));
        engine->start();
        EXPECT_FALSE(engine->displayID().has_value());
        rig.clock->advance(300ms);
        ASSERT_TRUE(rig.sink.waitFor(1));
        const auto frame = rig.sink.frames()[0];
        EXPECT_EQ(rgbAt(frame, 5, 5), red);
        EXPECT_EQ(rgbAt(frame, 100, 5), blue);
    }
}

TEST(ScreenCaptureEngine, BrokenStreamIsClosedAndStillImagesTakeOver) {
    Rig rig;
    rig.screen->setStreamMode(FakeScreenImageSource::StreamMode::broken);
    auto engine = rig.engine(config(10, ScreenCaptureDisplaySelection::main()));
    engine->start();
    EXPECT_TRUE(eventually([&] { return rig.screen->streamsOpen() == 0; }));
    EXPECT_EQ(rig.screen->streamsOpen(), 0);
    rig.clock->advance(300ms);
    ASSERT_TRUE(rig.sink.waitFor(1));
    EXPECT_EQ(rgbAt(rig.sink.frames()[0], 5, 5), red);
}

TEST(ScreenCaptureEngine, ASlowConsumerBoundsTheFramesInFlight) {
    Rig rig(true);
    // Queue depth 1: the pool holds 1 + 2 buffers.
    auto engine = rig.engine(config(10, ScreenCaptureDisplaySelection::main(), 40, 40, 1));
    engine->start();
    ASSERT_TRUE(rig.sink.waitFor(1));
    for (int i = 0; i < 8; ++i) {
        const int grabbed = rig.screen->grabs();
        rig.touch();
        rig.clock->advance(100ms);
        ASSERT_TRUE(eventually([&] { return rig.screen->grabs() > grabbed; })) << "step " << i;
    }
    ASSERT_TRUE(rig.sink.waitFor(3));
    EXPECT_GT(engine->droppedFrameCount(), 0u);
    ASSERT_TRUE(rig.streamWaits());
    rig.sink.releasePixels();  // the consumer lets go of its frames
    rig.touch();
    rig.clock->advance(100ms);
    // Frames buffered beyond the pool would come before this one.
    ASSERT_TRUE(rig.sink.waitForFrameAt(rig.clock->wallMicros()));
    EXPECT_EQ(rig.sink.count(), 4u) << "frames beyond the pool are dropped, not buffered";
}

TEST(ScreenCaptureEngine, AStillScreenIsNotReadAndAChangeSaysWhatChanged) {
    Rig rig(true);
    rig.screen->setTracksChanges(true);
    auto engine = rig.engine(config(10, ScreenCaptureDisplaySelection::single(20)));
    engine->start();
    ASSERT_TRUE(rig.sink.waitFor(1));
    const int grabsAtStart = rig.screen->grabs();
    // The next slot finds nothing noted: the stream sleeps from here on
    // (asleep once it looked twice: once more as it goes to sleep).
    rig.clock->advance(100ms);
    ASSERT_TRUE(eventually([&] { return rig.screen->changeChecks() >= 2; }));
    // Past the stream-silence limit: a sleeping stream is alive.
    for (int i = 0; i < 8; ++i) rig.clock->advance(100ms);

    rig.screen->fill({45, 5, 4, 3}, red);    // on display 20, at (5, 5) of it
    rig.screen->fill({0, 0, 10, 10}, blue);  // on another display
    rig.clock->advance(100ms);
    ASSERT_TRUE(rig.sink.waitFor(2));
    // Frames reach the callback in order: one that the unchanged screen gave
    // would be the second, ahead of the change's, and would have read it.
    EXPECT_FALSE(rig.sink.frames()[1].changedRects.empty()) << "an unchanged screen gave a frame";
    EXPECT_EQ(rig.screen->grabs(), grabsAtStart + 1) << "an unchanged screen was read";
    EXPECT_EQ(rig.screen->snapshots(), 0) << "still images stood in for a live, unchanged stream";
    auto frames = rig.sink.frames();
    EXPECT_EQ(frames[0].changedSince, 0u) << "the first frame is whole";
    EXPECT_EQ(frames[1].frameID, 2u);
    EXPECT_EQ(frames[1].changedSince, 1u);
    ASSERT_EQ(frames[1].changedRects.size(), 1u);
    EXPECT_EQ(frames[1].changedRects[0], (DidadivuMedia::PixelRect{5, 5, 4, 3}));
    EXPECT_EQ(rgbAt(frames[1], 6, 6), red);
    EXPECT_EQ(rig.screen->partGrabs(), 1);

    // The last picture again on request: a new number, nothing changed.
    engine->refresh();
    ASSERT_TRUE(rig.sink.waitFor(3));
    frames = rig.sink.frames();
    EXPECT_EQ(frames[2].frameID, 3u);
    EXPECT_EQ(frames[2].changedSince, 2u);
    EXPECT_TRUE(frames[2].changedRects.empty());
    EXPECT_EQ(frames[2].pixelBuffer, frames[1].pixelBuffer);
    EXPECT_GE(frames[2].timestampUs, frames[1].timestampUs);

    // The next change builds on the repeated frame.
    rig.screen->fill({60, 20, 2, 2}, blue);
    rig.clock->advance(100ms);
    ASSERT_TRUE(rig.sink.waitFor(4));
    EXPECT_EQ(rig.sink.frames()[3].changedSince, 3u);
    engine->stop();
    engine->refresh();
    // A restarted stream's first frame comes after what the refresh made.
    engine->start();
    ASSERT_TRUE(rig.sink.waitFor(5));
    frames = rig.sink.frames();
    EXPECT_EQ(frames.size(), 5u) << "a stopped engine repeated a frame";
    EXPECT_EQ(frames.back().frameID, 1u);
}

// What a still screen costs the stream: between two changes, no tick looks
// at the screen. Counted through the fake: requests that ask what changed
// (the DAMAGE round trip), reads of pixels, and even the cheap looks at what
// arrived on the connection.
TEST(ScreenCaptureEngine, AStillScreenMakesNoRequestBetweenChanges) {
    Rig rig;
    rig.screen->setTracksChanges(true);
    auto engine = rig.engine(config(60, ScreenCaptureDisplaySelection::single(20)));
    engine->start();
    ASSERT_TRUE(rig.sink.waitFor(1));
    const auto interval = std::chrono::duration_cast<Support::Clock::Duration>(1s) / 60;
    rig.clock->advance(interval);
    // Finding nothing, the stream looks once more as it goes to sleep.
    ASSERT_TRUE(eventually([&] { return rig.screen->changeChecks() >= 2; })) << "the stream never went to sleep";

    struct Counts {
        int queries, checks, grabs, partGrabs, snapshots;
        bool operator==(const Counts&) const = default;
    };
    auto counts = [&] {
        return Counts{rig.screen->changeQueries(), rig.screen->changeChecks(), rig.screen->grabs(),
                      rig.screen->partGrabs(), rig.screen->snapshots()};
    };
    const Counts still = counts();
    // Ten seconds of a still screen, slot by slot.
    for (int i = 0; i < 600; ++i) rig.clock->advance(interval);

    // A change, on a slot: one look finds it, one request asks what
    // changed, one read takes it; the next slot looks and finds nothing,
    // and looks a last time as it goes to sleep.
    rig.screen->fill({45, 5, 4, 3}, red);
    ASSERT_TRUE(rig.sink.waitFor(2));
    rig.clock->advance(interval);
    ASSERT_TRUE(eventually([&] { return rig.screen->changeChecks() >= still.checks + 3; }))
        << "the stream did not go to sleep again after the change";
    const Counts changed = counts();
    EXPECT_EQ(changed.queries, still.queries + 1);
    EXPECT_EQ(changed.partGrabs, still.partGrabs + 1);
    EXPECT_EQ(changed.checks, still.checks + 3) << "the stream looked while the screen was still";
    EXPECT_EQ(changed.snapshots, 0) << "still images stood in for a sleeping stream";

    // Still again. Stopping waits for every tick that came due meanwhile, so
    // a stream that polled would have looked by then.
    for (int i = 0; i < 300; ++i) rig.clock->advance(interval);
    engine->stop();
    EXPECT_EQ(counts(), changed) << "the stream looked at a still screen";
    EXPECT_EQ(rig.sink.frames().size(), 2u);
}

// The first change after a still spell of any length goes out at the next
// slot of the stream's grid, or at once when the slot before it passed less
// than half an interval ago; never later. The frame's time says when it was
// read. The same for one display and for all of them.
TEST(ScreenCaptureEngine, TheFirstChangeAfterAStillSpellIsReadAtTheNextSlot) {
    struct Case {
        const char* name;
        ScreenCaptureDisplaySelection selection;
        std::int64_t width;
        int x;        // display 20's left edge in the frame
        int lookers;  // streams that look at each check
    };
    const Case cases[] = {
        {"one display", ScreenCaptureDisplaySelection::single(20), 40, 0, 1},
        {"every display", ScreenCaptureDisplaySelection::all(), 120, 40, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.screen->setTracksChanges(true);
        auto engine = rig.engine(config(10, c.selection, c.width, 40));
        const std::uint64_t startWall = rig.clock->wallMicros();
        engine->start();  // slots at start + k * 100 ms
        ASSERT_TRUE(rig.sink.waitFor(1));
        rig.clock->advance(100ms);
        ASSERT_TRUE(eventually([&] { return rig.screen->changeChecks() >= 2 * c.lookers; }));  // asleep
        std::uint64_t slot = 100'000;  // microseconds since start, the last slot served

        // A second, ten seconds and a minute still, each followed by a change
        // 70 ms after a slot: read 30 ms later.
        std::size_t frames = 1;
        for (const auto spell : {1s, 10s, 60s}) {
            SCOPED_TRACE(spell.count());
            rig.clock->advance(spell + 70ms);
            rig.screen->fill({45, 5, 4, 3}, frames % 2 ? red : blue);
            rig.clock->advance(30ms);
            slot += static_cast<std::uint64_t>(std::chrono::microseconds(spell + 100ms).count());
            ASSERT_TRUE(rig.sink.waitFor(++frames));
            EXPECT_EQ(rig.sink.frames().back().timestampUs, startWall + slot);
            EXPECT_EQ(rgbAt(rig.sink.frames().back(), c.x + 6, 6), (frames - 1) % 2 ? red : blue);
            // Still again: the next slot finds nothing, twice.
            const int checks = rig.screen->changeChecks();
            rig.clock->advance(100ms);
            slot += 100'000;
            ASSERT_TRUE(eventually([&] { return rig.screen->changeChecks() >= checks + 2 * c.lookers; }));
        }

        // A change 30 ms after a slot: read at once.
        rig.clock->advance(5s + 30ms);
        rig.screen->fill({50, 10, 4, 3}, green);
        ASSERT_TRUE(rig.sink.waitFor(++frames));
        EXPECT_EQ(rig.sink.frames().back().timestampUs, startWall + slot + 5'030'000u);
        EXPECT_EQ(rgbAt(rig.sink.frames().back(), c.x + 11, 11), green);
        EXPECT_EQ(engine->missedSlotCount(), 0u) << "slots slept through counted as missed";
    }
}

// Every display chosen: the composite sleeps like one display does. While it
// is still nothing looks at it, nothing is read and no frame goes out; a
// change on one display wakes it and reads only that display, and the frame
// says where in the composite the change is.
TEST(ScreenCaptureEngine, AllDisplaysSleepOnAStillCompositeAndReadOnlyTheDisplayThatChanged) {
    Rig rig(true);
    rig.screen->setTracksChanges(true);
    auto engine = rig.engine(config(60, ScreenCaptureDisplaySelection::all(), 120, 40));
    engine->start();
    EXPECT_TRUE(engine->isRunning());
    EXPECT_EQ(rig.screen->streamsOpen(), 3) << "one stream per display";
    ASSERT_TRUE(rig.sink.waitFor(1));
    EXPECT_EQ(rig.screen->grabs(), 3) << "the first composite reads every display once";
    const auto interval = std::chrono::duration_cast<Support::Clock::Duration>(1s) / 60;
    rig.clock->advance(interval);
    // Finding nothing, every display's stream looks once more as the
    // composite goes to sleep.
    ASSERT_TRUE(eventually([&] { return rig.screen->changeChecks() >= 6; })) << "the composite never went to sleep";

    struct Counts {
        int queries, checks, grabs, partGrabs, snapshots;
        std::size_t frames;
        bool operator==(const Counts&) const = default;
    };
    auto counts = [&] {
        return Counts{rig.screen->changeQueries(), rig.screen->changeChecks(), rig.screen->grabs(),
                      rig.screen->partGrabs(),     rig.screen->snapshots(),    rig.sink.frames().size()};
    };
    const Counts still = counts();
    for (int i = 0; i < 600; ++i) rig.clock->advance(interval);  // ten seconds, slot by slot

    // A change on the second display alone, then one on the third.
    struct Change {
        DisplayRect rect;
        std::uint32_t colour;
    };
    const Change changes[] = {{{45, 5, 4, 3}, red}, {{100, 20, 2, 2}, green}};
    for (std::size_t i = 0; i < std::size(changes); ++i) {
        const auto& change = changes[i];
        SCOPED_TRACE(i);
        const int checks = rig.screen->changeChecks();
        rig.screen->fill(change.rect, change.colour);
        rig.clock->advance(interval);  // read at the next slot (at once after a long spell)
        ASSERT_TRUE(rig.sink.waitFor(i + 2));
        const auto frame = rig.sink.frames().back();
        EXPECT_EQ(frame.changedSince, frame.frameID - 1);
        EXPECT_EQ(frame.changedRects, (std::vector<DidadivuMedia::PixelRect>{
                                          {change.rect.x, change.rect.y, change.rect.width, change.rect.height}}));
        EXPECT_EQ(rgbAt(frame, change.rect.x + 1, change.rect.y + 1), change.colour);
        EXPECT_EQ(rgbAt(frame, 1, 1), red) << "the rest of the composite is kept";
        EXPECT_EQ(rgbAt(frame, 41, 30), green);
        EXPECT_EQ(rgbAt(frame, 90, 30), blue);
        EXPECT_EQ(rig.screen->partGrabs(), still.partGrabs + static_cast<int>(i) + 1)
            << "more than the changed display was read";
        // (The fake counts a part read among the reads too.)
        EXPECT_EQ(rig.screen->grabs() - rig.screen->partGrabs(), still.grabs - still.partGrabs)
            << "a whole display was read again";
        // Asleep again after the next slot.
        rig.clock->advance(interval);
        ASSERT_TRUE(eventually([&] { return rig.screen->changeChecks() >= checks + 9; }));
    }
    EXPECT_EQ(rig.screen->snapshots(), 0) << "still images stood in for a sleeping composite";

    // Still again for five seconds. Stopping waits for every tick that came
    // due meanwhile, so a composite that polled would have looked by then.
    const Counts changed = counts();
    for (int i = 0; i < 300; ++i) rig.clock->advance(interval);
    engine->stop();
    EXPECT_EQ(counts(), changed) << "the composite looked at, read or delivered a still screen";
    EXPECT_EQ(rig.screen->streamsOpen(), 0);
}

// Without X DAMAGE only reading tells whether the screen changed. An
// unchanged read delivers nothing, and after half a second unchanged the
// screen is read on a slot at least a quarter second after the last read,
// until a read finds a change; then every slot again. The same for a stream
// that cannot tell changes and for still images without shared memory.
TEST(ScreenCaptureEngine, WithoutDamageAStillScreenIsReadLessOftenAndDeliversNothing) {
    struct Case {
        const char* name;
        bool streams;
        // The reads expected (ms since start) up to 2 s, the slot that
        // finds a change painted just after the last of them, and the read
        // that follows it.
        std::vector<int> reads;
        int changeFound;
        int next;
    };
    const Case cases[] = {
        {"stream", true, {0, 100, 200, 300, 400, 500, 800, 1100, 1400, 1700, 2000}, 2300, 2400},
        // Still images: a probe at start, then the timer from 0.3 s on.
        {"still images", false, {0, 300, 400, 500, 600, 700, 800, 1100, 1400, 1700, 2000}, 2300, 2400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.screen->setStreamsAvailable(c.streams);
        auto engine = rig.engine(config(10, ScreenCaptureDisplaySelection::single(20)));
        auto reads = [&] { return c.streams ? rig.screen->grabs() : rig.screen->snapshots(); };
        const std::uint64_t startWall = rig.clock->wallMicros();
        engine->start();
        int now = 0;
        int expected = 0;
        for (const int at : c.reads) {
            while (now < at) {
                rig.clock->advance(100ms);
                now += 100;
            }
            ++expected;
            ASSERT_TRUE(eventually([&] { return reads() >= expected; })) << "no read at " << at << " ms";
        }
        ASSERT_TRUE(rig.sink.waitFor(1));
        EXPECT_EQ(reads(), expected) << "read between the expected slots";

        rig.screen->fill({45, 5, 4, 3}, red);
        while (now < c.changeFound) {
            rig.clock->advance(100ms);
            now += 100;
        }
        ASSERT_TRUE(rig.sink.waitFor(2));
        EXPECT_EQ(rig.sink.frames()[1].timestampUs, startWall + static_cast<std::uint64_t>(c.changeFound) * 1000);
        EXPECT_EQ(rgbAt(rig.sink.frames()[1], 6, 6), red);
        rig.clock->advance(100ms);
        ASSERT_TRUE(eventually([&] { return reads() >= expected + 2; })) << "no read at " << c.next << " ms";
        engine->stop();
        EXPECT_EQ(reads(), expected + 2);
        EXPECT_EQ(rig.sink.frames().size(), 2u) << "an unchanged read was delivered";
        if (c.streams) {
            EXPECT_EQ(rig.screen->snapshots(), 0) << "still images stood in for a live stream";
        }
    }
}

TEST(ScreenCaptureEngine, AChangeReadWhileEveryBufferIsHeldReachesTheConsumerOnAStillScreen) {
    Rig rig(true);  // the sink keeps every frame's buffer
    rig.screen->setTracksChanges(true);
    // Queue depth 1: the pool holds 1 + 2 buffers.
    auto engine = rig.engine(config(10, ScreenCaptureDisplaySelection::single(20), 40, 40, 1));
    engine->start();
    ASSERT_TRUE(rig.sink.waitFor(1));
    rig.screen->fill({45, 5, 4, 4}, red);
    rig.clock->advance(100ms);
    ASSERT_TRUE(rig.sink.waitFor(2));
    rig.screen->fill({50, 10, 4, 4}, blue);
    rig.clock->advance(100ms);
    ASSERT_TRUE(rig.sink.waitFor(3));

    // Every buffer is held: this change is read but cannot be sent.
    rig.screen->fill({60, 20, 4, 4}, red);
    rig.clock->advance(100ms);
    ASSERT_TRUE(eventually([&] { return engine->droppedFrameCount() > 0; }));
    ASSERT_EQ(engine->droppedFrameCount(), 1u);

    // The consumer lets go; the screen stays still from now on.
    rig.sink.clear();
    rig.clock->advance(100ms);
    ASSERT_TRUE(rig.sink.waitFor(1)) << "the held-back change never went out";
    engine->refresh();  // a keyframe asked for while the screen is still
    ASSERT_TRUE(rig.sink.waitFor(2));
    const auto frames = rig.sink.frames();
    ASSERT_EQ(frames.size(), 2u) << "a still screen gave more frames";
    // Frame numbers leave no gap: a frame that went out while every buffer
    // was held would have taken number 4.
    EXPECT_EQ(frames[0].frameID, 4u) << "a frame went out while every buffer was held";
    EXPECT_EQ(frames[0].changedSince, 3u);
    EXPECT_EQ(frames[0].changedRects, (std::vector<DidadivuMedia::PixelRect>{{20, 20, 4, 4}}));
    EXPECT_EQ(frames[1].changedSince, 4u);
    for (const auto& frame : frames) {
        SCOPED_TRACE(frame.frameID);
        EXPECT_EQ(rgbAt(frame, 21, 21), red) << "the held-back change";
        EXPECT_EQ(rgbAt(frame, 11, 11), blue);
        EXPECT_EQ(rgbAt(frame, 6, 6), red);
        EXPECT_EQ(rgbAt(frame, 30, 30), green);
    }
}

TEST(ScreenCaptureEngine, ReusedBuffersAreBroughtUpToDateWithEveryChange) {
    auto clock = std::make_shared<Fakes::ManualClock>();
    auto screen = std::make_shared<FakeScreenImageSource>(120, 40);
    screen->fill({40, 0, 40, 40}, green);
    screen->setTracksChanges(true);
    auto displays = std::make_shared<Fakes::FakeDisplaySource>(
        std::vector<Platform::DisplayInfo>{fakeDisplay(20, {40, 0, 40, 40})});
    ScreenCaptureEngine engine(config(10, ScreenCaptureDisplaySelection::single(20)), displays, screen, clock);

    // Every frame must show the whole display as it is, however its buffer
    // was filled; only the newest frame is kept, so buffers come back.
    std::mutex mutex;
    std::condition_variable arrived;
    std::size_t count = 0;
    int wrongFrames = 0;
    CapturedScreenFrame newest;
    engine.setOnFrame([&](const CapturedScreenFrame& frame) {
        const auto expected = screen->snapshot({40, 0, 40, 40});
        bool same = expected.isSuccess();
        for (int y = 0; same && y < 40; ++y) {
            same = std::memcmp(frame.pixelBuffer->view().pixel(0, y), expected.image()->pixel(0, y), 40 * 4) == 0;
        }
        std::lock_guard lock(mutex);
        if (!same) ++wrongFrames;
        newest = frame;
        ++count;
        arrived.notify_all();
    });
    auto waitFor = [&](std::size_t n) {
        std::unique_lock lock(mutex);
        return arrived.wait_for(lock, 5s, [&] { return count >= n; });
    };
    engine.start();
    ASSERT_TRUE(waitFor(1));
    for (int i = 0; i < 14; ++i) {
        const std::uint32_t colour = 0x102030u * static_cast<std::uint32_t>(i + 1) & 0xffffff;
        screen->fill({40 + (i * 7) % 36, (i * 5) % 36, 3 + i % 3, 3}, colour);
        if (i % 4 == 3) screen->fill({41, 1, 2, 2}, colour ^ 0xffffff);  // two changes in one frame
        clock->advance(100ms);
        ASSERT_TRUE(waitFor(static_cast<std::size_t>(i) + 2)) << "change " << i;
    }
    // Changes after still spells: asleep in between, the stream has filled
    // the buffers it never wrote with the still picture; a change then
    // lands in one of those.
    for (int i = 0; i < 8; ++i) {
        const int checks = screen->changeChecks();
        clock->advance(100ms);
        ASSERT_TRUE(eventually([&] { return screen->changeChecks() >= checks + 2; })) << "never asleep";
        const std::uint32_t colour = 0x405060u * static_cast<std::uint32_t>(i + 1) & 0xffffff;
        screen->fill({40 + (i * 11) % 36, (i * 3) % 36, 2 + i % 4, 2}, colour);
        clock->advance(100ms);
        ASSERT_TRUE(waitFor(static_cast<std::size_t>(i) + 16)) << "change after a still spell " << i;
    }
    engine.stop();
    std::lock_guard lock(mutex);
    EXPECT_EQ(wrongFrames, 0);
}

TEST(ScreenCaptureEngine, AScaledStreamPassesChangesOnAsWholeFrames) {
    Rig rig(true);
    rig.screen->setTracksChanges(true);
    auto engine = rig.engine(config(10, ScreenCaptureDisplaySelection::single(20), 20, 20));
    engine->start();
    ASSERT_TRUE(rig.sink.waitFor(1));
    rig.screen->fill({45, 5, 4, 4}, red);
    rig.clock->advance(100ms);
    ASSERT_TRUE(rig.sink.waitFor(2));
    const auto frames = rig.sink.frames();
    EXPECT_EQ(frames[1].changedSince, 0u);
    EXPECT_TRUE(frames[1].changedRects.empty());
}

TEST(CapturedScreenFrame, AFrameStandingInForASkippedOneCarriesBothChanges) {
    using DidadivuCapture::replacingSkipped;
    using DidadivuMedia::PixelRect;
    auto frame = [](std::uint64_t id, std::uint64_t since, std::vector<PixelRect> rects) {
        CapturedScreenFrame f;
        f.frameID = id;
        f.changedSince = since;
        f.changedRects = std::move(rects);
        return f;
    };
    // Changes since 4 = those of 5 and of 6.
    auto merged = replacingSkipped(frame(5, 4, {{0, 0, 2, 2}}), frame(6, 5, {{8, 8, 1, 1}}));
    EXPECT_EQ(merged.frameID, 6u);
    EXPECT_EQ(merged.changedSince, 4u);
    EXPECT_EQ(merged.changedRects, (std::vector<PixelRect>{{0, 0, 2, 2}, {8, 8, 1, 1}}));
    // The skipped frame was whole: so is the one standing in.
    merged = replacingSkipped(frame(5, 0, {}), frame(6, 5, {{8, 8, 1, 1}}));
    EXPECT_EQ(merged.changedSince, 0u);
    EXPECT_TRUE(merged.changedRects.empty());
    // Not built on the skipped frame: left as it is.
    merged = replacingSkipped(frame(5, 4, {{0, 0, 2, 2}}), frame(7, 3, {{1, 1, 1, 1}}));
    EXPECT_EQ(merged.changedSince, 3u);
    EXPECT_EQ(merged.changedRects.size(), 1u);
    // Many small changes become their bounding box.
    std::vector<PixelRect> many;
    for (int i = 0; i < 70; ++i) many.push_back({i, 2 * i, 1, 1});
    merged = replacingSkipped(frame(5, 4, many), frame(6, 5, {{100, 0, 1, 1}}));
    EXPECT_EQ(merged.changedRects, (std::vector<PixelRect>{{0, 0, 101, 139}}));
}

}  // namespace
