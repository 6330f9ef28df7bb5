/*
 * Tests screen capture against a running X server by painting known colours and reading them back
 * as pixels. The shared fixture opens the server, finds a monitor and builds the display and image
 * sources, and skips the test when there is no server or no monitor. Some tests drive the snapshot
 * source, the shared-memory stream or the composite stream directly; others run a whole engine and
 * collect its frames through a mutex-guarded recorder that the test thread waits on. Tests that
 * depend on change reports skip themselves where the server cannot supply them, and they allow for
 * paints by other programs.
 */
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "DidadivuCapture/CompositeScreenStream.h"
#include "DidadivuCapture/ScreenCaptureEngine.h"
#include "DidadivuCapture/X11ScreenSource.h"
#include "DidadivuCapture/X11ShmStream.h"
#include "Platform/RandrDisplaySource.h"
#include "Support/Clock.h"
#include "XvfbScreen.h"

namespace {

using namespace std::chrono_literals;
using DidadivuCapture::BgraImageView;
using DidadivuCapture::CapturedScreenFrame;
using DidadivuCapture::ScreenCaptureDisplaySelection;
using DidadivuCapture::ScreenCaptureEngine;
using DidadivuCapture::ScreenCaptureEngineConfiguration;
using Platform::DisplayRect;

// Packs a pixel stored as blue, green, red into the 0xRRGGBB form that paint() takes, so the two
// can be compared directly. Bytes 0x56, 0x34, 0x12 give 0x123456; the fourth byte is ignored.
std::uint32_t rgbAt(const BgraImageView& view, int x, int y) {
    const std::uint8_t* p = view.pixel(x, y);
    return (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}

// Two displays of the test's choosing on the real screen.
class TwoDisplays final : public Platform::DisplaySource {
public:
    TwoDisplays(DisplayRect a, DisplayRect b) : a_(a), b_(b) {}
    // The list is the same on each call, with the identifiers in ascending order, so an engine
    // using this source sees a fixed layout whatever monitors the server really has.
    std::vector<Platform::DisplayInfo> displays() override {
        return {Platform::DisplayInfo{1001, "TEST-LEFT", a_, true},
                Platform::DisplayInfo{1002, "TEST-RIGHT", b_, false}};
    }

private:
    DisplayRect a_;
    DisplayRect b_;
};

class ScreenCaptureOnXvfb : public ::testing::Test {
protected:
    // A skip here also keeps the test body from running, which is why the tests dereference
    // screen_ and use first_ without checking them again.
    void SetUp() override {
        screen_ = TestSupport::XvfbScreen::open();
        if (!screen_) {
            GTEST_SKIP() << "no X server on " << TestSupport::testDisplayName()
                         << " (start it with scripts/test-services start)";
        }
        // Both sources get the painter's display name, so what a test paints and what it captures
        // belong to the same server.
        displays_ = std::make_shared<Platform::RandrDisplaySource>(screen_->name());
        images_ = std::make_shared<DidadivuCapture::X11ScreenSource>(screen_->name());
        const auto list = displays_->displays();
        if (list.empty()) GTEST_SKIP() << "the X server lists no monitor";
        first_ = list.front();
    }

    // A 40x40 square inside the lowest-numbered monitor, away from its edges;
    // each test paints its own so that tests may run side by side.
    DisplayRect square(int slot) const { return {first_.bounds.x + 200 + 60 * slot, first_.bounds.y + 160, 40, 40}; }

    std::optional<TestSupport::XvfbScreen> screen_;
    std::shared_ptr<Platform::RandrDisplaySource> displays_;
    std::shared_ptr<DidadivuCapture::X11ScreenSource> images_;
    Platform::DisplayInfo first_;
};

TEST_F(ScreenCaptureOnXvfb, SnapshotReadsThePaintedColourAtItsPlace) {
    const DisplayRect area = square(1);
    screen_->paint(area, 0x123456);
    // A single odd pixel catches an image that is shifted or has its rows misread: (10, 10) must
    // show it while its neighbour (11, 10) keeps the colour of the square.
    screen_->paint({area.x + 10, area.y + 10, 1, 1}, 0xabcdef);

    const auto grab = images_->snapshot(area);
    ASSERT_TRUE(grab.isSuccess()) << grab.reason();
    EXPECT_EQ(rgbAt(*grab.image(), 0, 0), 0x123456u);
    // The area is 40 pixels each way, so (39, 39) is its last pixel. Image coordinates count from
    // the corner of the requested area, not from the screen.
    EXPECT_EQ(rgbAt(*grab.image(), 39, 39), 0x123456u);
    EXPECT_EQ(rgbAt(*grab.image(), 10, 10), 0xabcdefu);
    EXPECT_EQ(rgbAt(*grab.image(), 11, 10), 0x123456u);

    const auto bounds = images_->screenBounds();
    ASSERT_TRUE(bounds.has_value());
    EXPECT_GE(bounds->width, first_.bounds.x + first_.bounds.width);
    EXPECT_TRUE(images_->canReadScreen());
    // The rectangle starts 10 pixels past the right edge, so no part of it can be read. Trying
    // again would not help, hence a permanent failure is expected.
    EXPECT_EQ(images_->snapshot({bounds->width + 10, 0, 5, 5}).outcome(),
              DidadivuCapture::ScreenGrab::Outcome::permanentFailure);
}

TEST_F(ScreenCaptureOnXvfb, SharedSegmentIsPrivateAndRemovedAtOnce) {
    const DisplayRect area = square(2);
    auto stream = DidadivuCapture::X11ShmStream::open(screen_->name(), area);
    ASSERT_TRUE(stream) << "MIT-SHM unavailable";
    // The identifier is kept apart from the stream because it is needed once more after the stream
    // is gone.
    const int id = stream->segmentID();
    shmid_ds info{};
    ASSERT_EQ(shmctl(id, IPC_STAT, &info), 0);
    // The mask leaves just the permission bits, since the same field also carries state flags such
    // as SHM_DEST. 0600 gives read and write to the owner and nothing to other users.
    EXPECT_EQ(info.shm_perm.mode & 0777, 0600u);
    // A segment marked for removal lives on while it is attached and goes with its last detach, so
    // it does not linger even if the process dies early.
    EXPECT_NE(info.shm_perm.mode & SHM_DEST, 0u) << "segment not marked for removal after attaching";
    EXPECT_EQ(info.shm_nattch, 2u) << "attached by this process and the X server";

    screen_->paint(area, 0x204060);
    auto grab = stream->grab();
    ASSERT_TRUE(grab.isSuccess()) << grab.reason();
    EXPECT_EQ(rgbAt(*grab.image(), 20, 20), 0x204060u);
    // Painting a second colour and grabbing again proves that the stream reads the screen afresh
    // instead of handing back its first image.
    screen_->paint(area, 0x604020);
    grab = stream->grab();
    ASSERT_TRUE(grab.isSuccess());
    EXPECT_EQ(rgbAt(*grab.image(), 20, 20), 0x604020u);

    // Ending the stream must drop the last attachments. The kernel then destroys the marked
    // segment, and asking for its status by the old identifier fails.
    stream.reset();
    errno = 0;
    EXPECT_EQ(shmctl(id, IPC_STAT, &info), -1) << "segment still exists after the stream ended";
}

TEST_F(ScreenCaptureOnXvfb, StreamOutsideTheScreenFailsForGood) {
    const auto bounds = images_->screenBounds();
    ASSERT_TRUE(bounds.has_value());
    // The area begins 10 pixels before the right edge and is 40 wide, so 30 columns lie off the
    // screen. Opening still succeeds; it is the grab that reports the permanent failure.
    auto stream = DidadivuCapture::X11ShmStream::open(screen_->name(), {bounds->width - 10, 0, 40, 40});
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->grab().outcome(), DidadivuCapture::ScreenGrab::Outcome::permanentFailure);
}

// Frames delivered by an engine, with the colour at each watched point.
class WatchedFrames {
public:
    WatchedFrames(ScreenCaptureEngine& engine, int x, int y) : WatchedFrames(engine, {{x, y}}) {}
    // Points are in pixels of the delivered frame, after any scaling, and must lie inside it, as
    // they are not checked here. The callback holds a pointer to this object, so the object must
    // stay alive and in place for as long as the engine can deliver frames.
    WatchedFrames(ScreenCaptureEngine& engine, std::vector<std::pair<int, int>> points) {
        engine.setOnFrame([this, points](const CapturedScreenFrame& frame) {
            // One lock covers the whole record, so ids_, times_ and colours_ grow together and the
            // same index means the same frame in all three. The pixels are read during the
            // callback, and just the colours are kept, not the frame.
            std::lock_guard lock(mutex_);
            ids_.push_back(frame.frameID);
            times_.push_back(frame.timestampUs);
            std::vector<std::uint32_t> colours;
            for (const auto& [x, y] : points) colours.push_back(rgbAt(frame.pixelBuffer->view(), x, y));
            colours_.push_back(std::move(colours));
            width_ = frame.pixelBuffer->width();
            height_ = frame.pixelBuffer->height();
            changed_.notify_all();
        });
    }
    // Waits for a frame showing `rgb` at the watched point `point`.
    bool waitForColour(std::uint32_t rgb, std::chrono::seconds timeout = 5s, std::size_t point = 0) {
        std::unique_lock lock(mutex_);
        // Frames stored before the call are passed over, so an old frame that happens to show the
        // same colour cannot satisfy the wait.
        const std::size_t from = colours_.size();
        return changed_.wait_for(lock, timeout, [&] {
            for (std::size_t i = from; i < colours_.size(); ++i) {
                if (colours_[i][point] == rgb) return true;
            }
            return false;
        });
    }
    // Counts frames since construction, unlike waitForColour, so it returns at once when enough
    // have already arrived.
    bool waitForCount(std::size_t count, std::chrono::seconds timeout = 5s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return ids_.size() >= count; });
    }
    // Returns a copy made under the lock, so a test can walk through it while frames may still be
    // arriving.
    std::vector<std::uint64_t> ids() {
        std::lock_guard lock(mutex_);
        return ids_;
    }
    std::vector<std::uint64_t> times() {
        std::lock_guard lock(mutex_);
        return times_;
    }
    // The size of the latest frame, or 0 by 0 before the first one.
    std::pair<int, int> size() {
        std::lock_guard lock(mutex_);
        return {width_, height_};
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::uint64_t> ids_;
    std::vector<std::uint64_t> times_;
    // One entry per frame, holding one colour per watched point in the order the points were
    // given.
    std::vector<std::vector<std::uint32_t>> colours_;
    int width_ = 0;
    int height_ = 0;
};

TEST_F(ScreenCaptureOnXvfb, EngineStreamsTheMonitorAndShowsNewPaint) {
    struct Case {
        int divisor;  // configured size = monitor size / divisor
        ScreenCaptureDisplaySelection selection;
    };
    const Case cases[] = {
        {1, ScreenCaptureDisplaySelection::main()},
        {2, ScreenCaptureDisplaySelection::single(first_.displayID)},
        {1, ScreenCaptureDisplaySelection::single(0xfffffff0u)},  // unknown: the lowest identifier
    };
    // Declared outside the loop so that the colour keeps rising from case to case: 0x10a050 is
    // followed by 0x11a253, and no step repeats an earlier colour.
    std::uint32_t colour = 0x10a050;
    for (const auto& c : cases) {
        const std::int64_t width = first_.bounds.width / c.divisor;
        const std::int64_t height = first_.bounds.height / c.divisor;
        ScreenCaptureEngine engine(ScreenCaptureEngineConfiguration(width, height, 30, 3, c.selection), displays_,
                                   images_);
        const DisplayRect area = square(3);
        // The centre of the square, moved from screen to frame coordinates. For slot 3 that is
        // (400, 180) at full size and (200, 90) with divisor 2. There the square shrinks to 20 by
        // 20, and its centre stays well clear of edges that scaling may blend.
        WatchedFrames frames(engine, (area.x - first_.bounds.x + 20) / c.divisor,
                             (area.y - first_.bounds.y + 20) / c.divisor);
        // Black before the start gives each case a known background, so the colours awaited below
        // can come only from the paints inside the loop.
        screen_->paint(area, 0x000000);
        engine.start();
        EXPECT_TRUE(engine.isRunning());
        EXPECT_EQ(engine.displayID(), first_.displayID);
        // The first frame comes at once; later ones come with changes.
        ASSERT_TRUE(frames.waitForCount(1));
        for (int step = 0; step < 3; ++step) {
            colour += 0x010203;
            screen_->paint(area, colour);
            EXPECT_TRUE(frames.waitForColour(colour)) << "painted colour never appeared";
        }
        // One frame at the start and one for each of the three paints make four, the least the
        // checks below should have to work on.
        ASSERT_TRUE(frames.waitForCount(4));
        engine.stop();

        const auto ids = frames.ids();
        // Identifiers start at 1 for each new engine and rise by one per delivered frame, without
        // gaps or repeats.
        for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], i + 1);
        const auto times = frames.times();
        const std::uint64_t now = Support::wallClockMicros();
        EXPECT_LE(times.back(), now);
        // The lower bound is one minute before now. A value in milliseconds or one counted from
        // system start would fall far below it.
        EXPECT_GT(times.front(), now - 60'000'000) << "timestamps are wall-clock microseconds";
        // Equal neighbours are allowed; time must just not run backwards between frames.
        for (std::size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i], times[i - 1]);
        EXPECT_EQ(frames.size(), std::make_pair(static_cast<int>(width), static_cast<int>(height)));
    }
}

TEST_F(ScreenCaptureOnXvfb, AllDisplaysReadsTheBoundingBoxOfEveryMonitor) {
    std::vector<DisplayRect> rects;
    for (const auto& d : displays_->displays()) rects.push_back(d.bounds);
    const DisplayRect box = Platform::boundingBox(rects);
    ScreenCaptureEngine engine(
        ScreenCaptureEngineConfiguration(box.width, box.height, 30, 3, ScreenCaptureDisplaySelection::all()), displays_,
        images_);
    const DisplayRect area = square(4);
    // The box may begin away from the screen's origin, so its corner is subtracted. The configured
    // size equals the box, so no scaling enters into the point.
    WatchedFrames frames(engine, area.x - box.x + 20, area.y - box.y + 20);
    screen_->paint(area, 0x3070b0);
    engine.start();
    EXPECT_TRUE(engine.isRunning()) << "every display is streamed";
    EXPECT_TRUE(frames.waitForColour(0x3070b0));
    screen_->paint(area, 0xb07030);
    EXPECT_TRUE(frames.waitForColour(0xb07030));
    engine.stop();
    EXPECT_EQ(frames.size(), std::make_pair(box.width, box.height));
}

// Every display chosen, two displays side by side (the two halves of the
// first monitor, listed as displays of their own): the composite sleeps
// while nothing changes, and a paint on either display wakes it.
TEST_F(ScreenCaptureOnXvfb, APaintOnEitherDisplayWakesAnAllDisplaysStream) {
    const DisplayRect& whole = first_.bounds;
    const DisplayRect left{whole.x, whole.y, whole.width / 2, whole.height};
    // The right half takes whatever the division leaves over, so an odd width loses no column:
    // 1281 splits into 640 and 641.
    const DisplayRect right{whole.x + left.width, whole.y, whole.width - left.width, whole.height};
    auto halves = std::make_shared<TwoDisplays>(left, right);
    ScreenCaptureEngine engine(
        ScreenCaptureEngineConfiguration(whole.width, whole.height, 30, 3, ScreenCaptureDisplaySelection::all()),
        halves, images_);
    const DisplayRect leftSquare{left.x + 300, left.y + 220, 40, 40};
    const DisplayRect rightSquare{right.x + 300, right.y + 220, 40, 40};
    // The order matters: index 0 is the left square and index 1 the right one, and waitForColour
    // is called with these numbers below.
    WatchedFrames frames(engine, {{leftSquare.x - whole.x + 20, leftSquare.y - whole.y + 20},
                                  {rightSquare.x - whole.x + 20, rightSquare.y - whole.y + 20}});
    screen_->paint(leftSquare, 0x000000);
    screen_->paint(rightSquare, 0x000000);
    engine.start();
    ASSERT_TRUE(engine.isRunning());
    ASSERT_TRUE(frames.waitForCount(1));
    // A separate stream serves as a probe: no value from takeChanges() means that the server does
    // not report changes, and then a quiet composite cannot be expected.
    if (!images_->openStream(leftSquare)->takeChanges()) GTEST_SKIP() << "the X server has no DAMAGE extension";

    // Nine frame slots without a frame while nothing changes (other
    // programs may paint on the shared server now and then: one quiet
    // window out of several is enough).
    bool quietWindow = false;
    for (int attempt = 0; attempt < 8 && !quietWindow; ++attempt) {
        const std::size_t before = frames.ids().size();
        std::this_thread::sleep_for(300ms);
        quietWindow = frames.ids().size() == before;
    }
    EXPECT_TRUE(quietWindow) << "frames keep coming from an unchanged composite";

    std::uint32_t colour = 0x20c040;
    for (int round = 0; round < 2; ++round) {
        // Each paint gets a colour of its own, first 0x23c241 on the right and then 0x26c442 on
        // the left, so a frame caused by one paint cannot pass for the other.
        colour += 0x030201;
        screen_->paint(rightSquare, colour);
        EXPECT_TRUE(frames.waitForColour(colour, 5s, 1)) << "a paint on the right display brought no frame";
        colour += 0x030201;
        screen_->paint(leftSquare, colour);
        EXPECT_TRUE(frames.waitForColour(colour, 5s, 0)) << "a paint on the left display brought no frame";
    }
    engine.stop();
    EXPECT_EQ(frames.size(), std::make_pair(whole.width, whole.height));
}

TEST_F(ScreenCaptureOnXvfb, DefaultEngineReadsTheDisplayOfTheEnvironment) {
    // The final 0 means that a DISPLAY already set in the environment is kept; the fixture's name
    // is used only when there is none.
    setenv("DISPLAY", screen_->name().c_str(), 0);
    ScreenCaptureEngine engine(ScreenCaptureEngineConfiguration(320, 180, 30, 3, std::optional<std::uint32_t>{}));
    // The colour at (0, 0) is recorded but not looked at; this test relies on frame counts alone.
    WatchedFrames frames(engine, 0, 0);
    engine.start();
    EXPECT_TRUE(frames.waitForCount(1));
    screen_->paint(square(5), 0x5a5a5a);
    EXPECT_TRUE(frames.waitForCount(2));
}

TEST_F(ScreenCaptureOnXvfb, StreamReportsAndReadsOnlyWhatChanged) {
    const DisplayRect area{first_.bounds.x + 200, first_.bounds.y + 260, 200, 120};
    screen_->paint(area, 0x000000);
    auto stream = DidadivuCapture::X11ShmStream::open(screen_->name(), area);
    ASSERT_TRUE(stream) << "MIT-SHM unavailable";
    auto changes = stream->takeChanges();
    if (!changes) GTEST_SKIP() << "the X server has no DAMAGE extension";
    // The full grab fills the image once. The later partial read refreshes just the changed
    // places, and the rest must already hold valid pixels.
    ASSERT_TRUE(stream->grab().isSuccess());

    // A painted square is reported in the stream's coordinates, and reading
    // only the changes brings its colour into the image.
    screen_->paint({area.x + 20, area.y + 30, 10, 8}, 0x31a2c4);
    // Starts 500 pixels into an area 200 wide. If it were reported, the bounds checks below would
    // fail, as its right edge would be at 510.
    screen_->paint({area.x + 500, area.y + 30, 10, 8}, 0x123123);  // outside the stream
    // The server's notification may reach this connection a moment after
    // the painter's own reply: look again briefly.
    std::vector<DisplayRect> seen;
    bool covered = false;
    for (int attempt = 0; attempt < 50 && !covered; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(10ms);
        changes = stream->takeChanges();
        ASSERT_TRUE(changes.has_value());
        for (const auto& r : *changes) {
            EXPECT_GE(r.x, 0);
            EXPECT_GE(r.y, 0);
            EXPECT_LE(r.x + r.width, area.width);
            EXPECT_LE(r.y + r.height, area.height);
            // One rectangle must hold the whole painted square, which spans 20 to 30 across and 30
            // to 38 down. A larger rectangle is accepted, since the server may report more than
            // was painted.
            covered = covered || (r.x <= 20 && r.y <= 30 && r.x + r.width >= 30 && r.y + r.height >= 38);
            // Taking changes also clears them, so the rectangles of all rounds are collected;
            // keeping only the last round could lose a place that still has to be read.
            seen.push_back(r);
        }
    }
    EXPECT_TRUE(covered) << "the painted square is not among the changes";
    const auto grab = stream->grabParts(seen);
    ASSERT_TRUE(grab.isSuccess()) << grab.reason();
    EXPECT_EQ(rgbAt(*grab.image(), 25, 33), 0x31a2c4u);
    // This point lies outside the painted square and must still show the black from the full grab.
    EXPECT_EQ(rgbAt(*grab.image(), 100, 100), 0x000000u);

    // Nothing painted since: nothing changed. (Another program may paint
    // anywhere on the shared server; one quiet look is enough.)
    bool quiet = false;
    for (int attempt = 0; attempt < 10 && !quiet; ++attempt) {
        std::this_thread::sleep_for(20ms);
        changes = stream->takeChanges();
        quiet = changes && changes->empty();
    }
    EXPECT_TRUE(quiet);
}

// A reader of a still screen sleeps on the stream's descriptor: a paint
// makes it readable, and the stream then says a change waits.
TEST_F(ScreenCaptureOnXvfb, StreamDescriptorWakesAReaderAtAChange) {
    const DisplayRect area{first_.bounds.x + 300, first_.bounds.y + 200, 120, 90};
    auto stream = DidadivuCapture::X11ShmStream::open(screen_->name(), area);
    ASSERT_TRUE(stream) << "MIT-SHM unavailable";
    if (stream->changeDescriptor() < 0) GTEST_SKIP() << "the X server has no DAMAGE extension";
    ASSERT_TRUE(stream->grab().isSuccess());
    // Take what changed so far until a look finds nothing noted (another
    // program may paint on the shared server now and then).
    bool still = false;
    // Leftover changes would make the descriptor readable on their own, and the poll below would
    // then prove nothing about the new paint.
    for (int attempt = 0; attempt < 20 && !still; ++attempt) {
        if (stream->hasChanges()) {
            ASSERT_TRUE(stream->takeChanges().has_value());
            std::this_thread::sleep_for(20ms);
        } else {
            still = true;
        }
    }
    ASSERT_TRUE(still) << "the screen never stood still";

    screen_->paint({area.x + 10, area.y + 10, 8, 8}, 0x5a5a5a);
    pollfd watched{stream->changeDescriptor(), POLLIN, 0};
    // The paint comes before the poll, which is fine because poll reports a state, not an event:
    // unread data still counts as ready. The result 1 is the number of ready descriptors; 0 would
    // mean that five seconds passed.
    ASSERT_EQ(::poll(&watched, 1, 5000), 1) << "the paint did not wake the reader";
    // Asking does not use the change up, so takeChanges() must still hand it over afterwards.
    EXPECT_TRUE(stream->hasChanges());
    const auto changes = stream->takeChanges();
    ASSERT_TRUE(changes.has_value());
    EXPECT_FALSE(changes->empty());
}

// The composite of two displays has one descriptor to sleep on: a paint on
// either display makes it readable, and the change is reported at its place
// in the composite and read from that display.
TEST_F(ScreenCaptureOnXvfb, CompositeDescriptorWakesAReaderAtAChangeOnEitherDisplay) {
    const DisplayRect left{first_.bounds.x + 100, first_.bounds.y + 500, 300, 200};
    // Placed directly against the left part, so the two join into one area of 500 by 200 without a
    // gap.
    const DisplayRect right{left.x + left.width, left.y, 200, 200};
    std::vector<std::unique_ptr<DidadivuCapture::ScreenStream>> parts;
    parts.push_back(DidadivuCapture::X11ShmStream::open(screen_->name(), left));
    parts.push_back(DidadivuCapture::X11ShmStream::open(screen_->name(), right));
    ASSERT_TRUE(parts[0] && parts[1]) << "MIT-SHM unavailable";
    // Must come before the move below, which hands the streams over to the composite and leaves
    // `parts` without them.
    if (parts[0]->changeDescriptor() < 0) GTEST_SKIP() << "the X server has no DAMAGE extension";
    DidadivuCapture::CompositeScreenStream composite(std::move(parts));
    EXPECT_EQ(composite.rect(), (DisplayRect{left.x, left.y, 500, 200}));
    ASSERT_GE(composite.changeDescriptor(), 0);
    ASSERT_TRUE(composite.grab().isSuccess());

    struct Case {
        const char* name;
        DisplayRect square;  // screen coordinates
    };
    // The right display comes first, so the descriptor has to answer for the second part before
    // the first has been tried.
    const Case cases[] = {{"right", {right.x + 50, right.y + 60, 8, 8}}, {"left", {left.x + 20, left.y + 30, 8, 8}}};
    std::uint32_t colour = 0x6a3a1a;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Take what changed so far until a look finds nothing noted (another
        // program may paint on the shared server now and then).
        bool still = false;
        for (int attempt = 0; attempt < 20 && !still; ++attempt) {
            if (composite.hasChanges()) {
                ASSERT_TRUE(composite.takeChanges().has_value());
                std::this_thread::sleep_for(20ms);
            } else {
                still = true;
            }
        }
        ASSERT_TRUE(still) << "the screen never stood still";

        colour += 0x101010;
        screen_->paint(c.square, colour);
        pollfd watched{composite.changeDescriptor(), POLLIN, 0};
        ASSERT_EQ(::poll(&watched, 1, 5000), 1) << "the paint did not wake the reader";
        std::vector<DisplayRect> seen;
        bool covered = false;
        // Where the square belongs in the composite, whose corner is that of the left part. The
        // right square lands at (350, 60), the left one at (20, 30).
        const DisplayRect place{c.square.x - left.x, c.square.y - left.y, 8, 8};
        for (int attempt = 0; attempt < 50 && !covered; ++attempt) {
            if (attempt > 0) std::this_thread::sleep_for(10ms);
            const auto changes = composite.takeChanges();
            ASSERT_TRUE(changes.has_value());
            for (const auto& r : *changes) {
                seen.push_back(r);
                covered = covered || (r.x <= place.x && r.y <= place.y && r.x + r.width >= place.x + 8 &&
                                      r.y + r.height >= place.y + 8);
            }
        }
        ASSERT_TRUE(covered) << "the painted square is not among the changes at its place";
        // Reads with the composite's own coordinates, as reported. For the right square the pixel
        // checked next is (354, 64), which has to come from the second stream at its local (54,
        // 64).
        const auto grab = composite.grabParts(seen);
        ASSERT_TRUE(grab.isSuccess()) << grab.reason();
        EXPECT_EQ(rgbAt(*grab.image(), place.x + 4, place.y + 4), colour);
    }
}

TEST_F(ScreenCaptureOnXvfb, UnchangedScreenYieldsNoFrameAndAChangeDoes) {
    ScreenCaptureEngine engine(
        ScreenCaptureEngineConfiguration(first_.bounds.width, first_.bounds.height, 30, 3,
                                         ScreenCaptureDisplaySelection::single(first_.displayID)),
        displays_, images_);
    const DisplayRect area = square(6);
    // The configured size equals the monitor, so the offset needs no scaling: slot 6 gives the
    // point (565, 165), five pixels inside the square.
    WatchedFrames frames(engine, area.x - first_.bounds.x + 5, area.y - first_.bounds.y + 5);
    screen_->paint(area, 0x0c0c0c);
    engine.start();
    ASSERT_TRUE(frames.waitForCount(1));
    if (!images_->openStream(area)->takeChanges()) GTEST_SKIP() << "the X server has no DAMAGE extension";

    // A whole 300 ms (nine frame slots) without a frame while nothing
    // changes. Other programs may paint on the shared server now and then,
    // so one quiet window out of several is enough; a capture that delivers
    // every slot never has one.
    bool quietWindow = false;
    for (int attempt = 0; attempt < 8 && !quietWindow; ++attempt) {
        const std::size_t before = frames.ids().size();
        std::this_thread::sleep_for(300ms);
        quietWindow = frames.ids().size() == before;
    }
    EXPECT_TRUE(quietWindow) << "frames keep coming from an unchanged screen";

    screen_->paint(area, 0xc0ffee);
    EXPECT_TRUE(frames.waitForColour(0xc0ffee)) << "a change brought no frame";
    engine.stop();
    const auto ids = frames.ids();
    // Slots that brought no frame must not use up an identifier, so the numbering stays unbroken
    // across the quiet time.
    for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], i + 1);
}

}  // namespace
