/*
 * Drives a VideoStreamer directly from a serial control queue, with the client, the media and the
 * clock replaced by fakes. The first fixture makes a stop arrive at chosen moments inside a start
 * and checks that no run is left behind. The second puts the real ScreenCaptureEngine over a fake
 * screen of three displays: frames go from the screen through the engine and the streamer into
 * PictureEncoder, which samples them and hands the samples to the fixture under its mutex, where
 * the test waits for them. Starts run on the control queue, and both fixtures stop that queue
 * before they shut the streamer down.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <mutex>

#include "DidadivuCapture/ScreenCaptureEngine.h"
#include "DidadivuHost/common/HostPartsTestSupport.h"
#include "DidadivuHost/media/VideoClientPort.h"
#include "DidadivuHost/media/VideoStreamer.h"
#include "Support/SerialQueue.h"
#include "fakes/FakeDisplaySource.h"
#include "fakes/FakeScreenImageSource.h"
#include "fakes/FakeSessionMedia.h"
#include "fakes/ManualClock.h"

// The streamer on its own: how a start that is being prepared meets a stop
// that comes in meanwhile. Through the session, a stop is always seen by the
// session's epoch check; here the stop can land between that check and the
// moment the new run is taken on.

namespace {

using DidadivuHost::Media::VideoStreamer;

// The client's connection takes everything and keeps nothing.
class AcceptingClient final : public DidadivuHost::Media::VideoClientPort {
public:
    void sendControl(const DidadivuProtocol::ControlMessage&) override {}
    void sendVideoFrame(const DidadivuProtocol::VideoStreamFrame&) override {}
    void setSelectedDisplayFrame(std::optional<Platform::DisplayFrame>) override {}
};

// The printed lines named `event` (read safely while other threads print).
std::size_t countNamed(const HostPartsTest::PrintedLines& lines, const std::string& event) {
    std::size_t count = 0;
    for (const auto& text : lines.lines()) {
        // A line that is not JSON makes parse throw and so fails the test; an object without an
        // event counts under the empty name.
        if (nlohmann::json::parse(text).value("event", "") == event) ++count;
    }
    return count;
}

// Wraps the fake capture factory so that a test can act in the middle of a start. The members the
// streamer is built from are declared before it and are therefore destroyed after it.
class VideoStreamerTest : public ::testing::Test {
protected:
    VideoStreamerTest() {
        lines.verbose().setEnabled(true);
        DidadivuHost::Media::SessionMedia base = media.media();
        // The init-capture copies the fake's own factory before the assignment replaces it, so the
        // wrapper calls on to the old factory and not to itself.
        base.makeScreenCapture = [this, make = base.makeScreenCapture](
                                     const DidadivuCapture::ScreenCaptureEngineConfiguration& configuration) {
            // The hook runs before the capture run is made, so a stop given here arrives while the
            // start has no run in hand yet.
            if (whileCaptureIsMade) whileCaptureIsMade();
            return make(configuration);
        };
        streamer =
            std::make_unique<DidadivuHost::Media::VideoStreamer>(DidadivuHost::Media::VideoStreamer::Dependencies{
                .client = transport,
                .verboseState = lines.verbose(),
                .printer = lines.printer(),
                .media = std::move(base),
                .clock = clock,
                .controlQueue = controlQueue,
                .hooks = {
                    .effectiveVideoConfig = [] { return DidadivuMedia::VideoEncoderConfig::defaultConfig(); },
                    .displaySelection = [] { return DidadivuCapture::ScreenCaptureDisplaySelection::main(); },
                    .audioRequested = [] { return false; },
                    .startAudio = [](const Support::Uuid&) {},
                    .stopAudio = [] {},
                    .countSentFrame = [](std::int64_t) { return std::int64_t{1}; },
                },
            });
    }
    // The queue ends before the streamer that its jobs call into.
    ~VideoStreamerTest() override {
        controlQueue.stop();
        streamer->shutDown();
    }

    // Starts as the session's control job would, then waits for the stops
    // it queued and the encoder's finish.
    void start(const std::function<bool()>& stillCurrent) {
        controlQueue.sync([&] { streamer->start(Support::Uuid::random(), stillCurrent); });
        // An empty job serves as a barrier: the queue is serial, so what was queued during the
        // start is done once this job has run.
        controlQueue.sync([] {});
        streamer->waitForEncodes();
    }

    AcceptingClient transport;
    HostPartsTest::PrintedLines lines;
    Fakes::FakeSessionMedia media;
    std::shared_ptr<Fakes::ManualClock> clock = std::make_shared<Fakes::ManualClock>();
    // When empty, a start goes undisturbed; the test sets it between starts.
    std::function<void()> whileCaptureIsMade;
    // Takes the manual clock, so the clock has to be declared above it.
    Support::SerialQueue controlQueue{"test.video-streamer.control", clock};
    std::unique_ptr<DidadivuHost::Media::VideoStreamer> streamer;
};

// Each case runs two starts on one streamer: the first must come to nothing, the second must run.
// The counters are compared with values taken at the top of the case, because the media fake and
// the printed lines are shared by the whole table.
TEST_F(VideoStreamerTest, AStopDuringAStartLeavesNoRunAndTheNextStartWorks) {
    struct Case {
        const char* name;
        // Stops from inside the capture factory, before the run is returned to the streamer.
        bool stopWhileCaptureIsMade;
        // Stops from inside the callback that the streamer asks whether the start is still wanted.
        bool stopInsideTheCheck;
        bool checkPasses;
    };
    const std::vector<Case> cases = {
        {"the session's check fails", false, false, false},
        {"a stop while the capture run is made", true, false, true},
        {"a stop after the session's check passed", false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int startsBefore = media.startsSoFar();
        const std::size_t startedLinesBefore = countNamed(lines, "didadivu_real_msquic_video_stream_started");
        // stop() is called from within the running start, so the streamer must be able to take it
        // there without waiting for that start to end.
        whileCaptureIsMade = c.stopWhileCaptureIsMade ? std::function<void()>([this] { streamer->stop(); }) : nullptr;
        start([&] {
            // The stop comes first and the check then still answers true, so the answer alone
            // cannot tell the streamer to give up; it has to notice the stop itself.
            if (c.stopInsideTheCheck) streamer->stop();
            return c.checkPasses;
        });
        EXPECT_FALSE(streamer->isStreaming());
        EXPECT_EQ(streamer->runningSessionID(), std::nullopt);
        // Stronger than the next line: a run that was started and quickly stopped again would also
        // leave nothing running, but it would raise this count.
        EXPECT_EQ(media.startsSoFar(), startsBefore);
        EXPECT_EQ(media.runningNow(), 0);
        EXPECT_EQ(countNamed(lines, "didadivu_real_msquic_video_stream_started"), startedLinesBefore);

        // Nothing of the voided start is left in the way of the next one.
        whileCaptureIsMade = nullptr;
        start([] { return true; });
        EXPECT_TRUE(streamer->isStreaming());
        EXPECT_EQ(media.runningNow(), 1);
        // Exactly one more than before the voided start, which shows that the first start did not
        // launch its capture late.
        EXPECT_EQ(media.startsSoFar(), startsBefore + 1);
        streamer->stop();
        // The run is ended by work left on the control queue, so the barrier has to pass before
        // the running count is read.
        controlQueue.sync([] {});
        EXPECT_EQ(media.runningNow(), 0);
    }
}

}  // namespace

namespace {

// Switching the stream between one display and all of them, with the real
// capture engine over a fake screen: whether the screen is still or
// changing, the first frame after a switch is a keyframe of the new choice
// showing the screen as it is (a change made during the switch included),
// and no frame is dropped on the way.
class DisplaySwitchTest : public ::testing::Test {
protected:
    // Notes what each encoded frame showed: its size and the colour at the
    // middle of each display's place in it.
    class PictureEncoder final : public DidadivuMedia::H264Encoder {
    public:
        // Holds copies of the samples and no pointer into the view, so it can be read after
        // encode() has returned.
        struct Picture {
            std::uint64_t frameID;
            int width;
            int height;
            bool keyframe;
            std::vector<std::uint32_t> colours;  // left to right, one per 40 pixels
        };
        explicit PictureEncoder(DisplaySwitchTest& owner) : owner_(owner) {}
        const DidadivuMedia::VideoEncoderConfig& config() const override { return config_; }
        DidadivuMedia::EncodedAccessUnit encode(std::uint64_t frameID, std::uint64_t timestampUs,
                                                const DidadivuMedia::BgraFrameView& view, bool forceKeyframe) override {
            // The keyframe mark records what the streamer asked for, since this encoder decides
            // nothing itself.
            Picture picture{frameID, view.width, view.height, forceKeyframe, {}};
            // A view 40 wide gives one sample at x = 20; one 120 wide gives x = 20, 60 and 100,
            // the middles of the three displays.
            for (int x = 20; x < view.width; x += 40) {
                // Row 20 is the middle of a picture 40 high. Rows are stepped by stride, which may
                // be larger than width * 4; a pixel takes four bytes.
                const std::uint8_t* p = view.data + static_cast<std::ptrdiff_t>(20) * view.stride + x * 4;
                // The bytes lie in the order blue, green, red, so p[2] becomes the top byte and
                // the result compares directly with the colours given to fill().
                picture.colours.push_back((std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0]);
            }
            // The picture is noted before the unit is returned, so a test woken by it can run
            // while the streamer is still busy with the frame.
            owner_.notePicture(std::move(picture));
            DidadivuMedia::EncodedAccessUnit unit;
            unit.frameID = frameID;
            unit.timestampUs = timestampUs;
            unit.isIDR = forceKeyframe;
            unit.includesConfiguration = forceKeyframe;
            // Nothing is really encoded: the unit is five bytes long, and its last byte follows
            // forceKeyframe as the flags above do.
            unit.data = {0, 0, 0, 1, static_cast<std::uint8_t>(forceKeyframe ? 0x65 : 0x41)};
            return unit;
        }
        // encode() returns its unit at once and holds nothing back, so there is nothing to flush.
        std::vector<DidadivuMedia::EncodedAccessUnit> finish() override { return {}; }

    private:
        DisplaySwitchTest& owner_;
        DidadivuMedia::VideoEncoderConfig config_ = DidadivuMedia::VideoEncoderConfig::defaultConfig();
    };

    // Adapts the real engine to the interface the streamer runs, and owns it.
    class EngineCapture final : public DidadivuHost::Media::ScreenCaptureRun {
    public:
        explicit EngineCapture(std::unique_ptr<DidadivuCapture::ScreenCaptureEngine> engine)
            : engine_(std::move(engine)) {}
        void setOnFrame(FrameHandler handler) override { engine_->setOnFrame(std::move(handler)); }
        void start() override { engine_->start(); }
        void stop() noexcept override { engine_->stop(); }
        void refresh() noexcept override { engine_->refresh(); }
        // Goes with the fake screen, which is set to track changes: a still screen brings no new
        // frame by itself, yet a switch must still show a picture.
        bool deliversOnlyChanges() const override { return true; }

    private:
        std::unique_ptr<DidadivuCapture::ScreenCaptureEngine> engine_;
    };

    DisplaySwitchTest() {
        screen->setTracksChanges(true);
        // The three fills match the places of displays 10, 20 and 30, so the colour of a sample
        // tells which display it came from.
        screen->fill({0, 0, 40, 40}, 0xff0000);
        screen->fill({40, 0, 40, 40}, 0x00ff00);
        screen->fill({80, 0, 40, 40}, 0x0000ff);
        DidadivuHost::Media::SessionMedia media;
        media.makeVideoEncoder = [this](const DidadivuMedia::VideoEncoderConfig&) {
            return std::make_shared<PictureEncoder>(*this);
        };
        media.makeScreenCapture = [this](const DidadivuCapture::ScreenCaptureEngineConfiguration& configuration) {
            // A new engine is built for each run, over the same screen, displays and clock, so
            // what was painted before a switch is there after it.
            return std::make_unique<EngineCapture>(
                std::make_unique<DidadivuCapture::ScreenCaptureEngine>(configuration, displays, screen, clock));
        };
        streamer = std::make_unique<VideoStreamer>(VideoStreamer::Dependencies{
            .client = transport,
            .verboseState = lines.verbose(),
            .printer = lines.printer(),
            .media = std::move(media),
            .clock = clock,
            .controlQueue = controlQueue,
            .hooks = {
                .effectiveVideoConfig =
                    [this] {
                        auto config = DidadivuMedia::VideoEncoderConfig::defaultConfig();
                        // switchTo writes the selection on the test's thread while the streamer
                        // calls this hook from its start, hence the lock.
                        std::lock_guard lock(mutex);
                        // The size follows the choice, 120 x 40 for the three displays side by
                        // side and 40 x 40 for one, so the sample points fall on the display
                        // middles.
                        config.width =
                            selection.kind() == DidadivuCapture::ScreenCaptureDisplaySelection::Kind::all ? 120 : 40;
                        config.height = 40;
                        // Ten frames a second make a frame interval of 100 ms, the step by which
                        // the test moves the clock.
                        config.framesPerSecond = 10;
                        return config;
                    },
                .displaySelection =
                    [this] {
                        std::lock_guard lock(mutex);
                        return selection;
                    },
                .audioRequested = [] { return false; },
                .startAudio = [](const Support::Uuid&) {},
                .stopAudio = [] {},
                .countSentFrame = [](std::int64_t) { return std::int64_t{1}; },
            },
        });
    }
    ~DisplaySwitchTest() override {
        controlQueue.stop();
        streamer->shutDown();
    }

    void notePicture(PictureEncoder::Picture picture) {
        std::lock_guard lock(mutex);
        pictures.push_back(std::move(picture));
        arrived.notify_all();
    }
    // Waits in real time, at most 5 s, because pictures come from another thread. `count` is the
    // total since the fixture was made, not the number of new ones.
    bool waitForPictures(std::size_t count) {
        std::unique_lock lock(mutex);
        return arrived.wait_for(lock, std::chrono::seconds(5), [&] { return pictures.size() >= count; });
    }
    // Returns a copy, since the vector may grow and move its elements once the lock is released.
    // at() throws for a picture that has not arrived.
    PictureEncoder::Picture picture(std::size_t index) {
        std::lock_guard lock(mutex);
        return pictures.at(index);
    }
    // What the session does for a MONITOR_SELECT while streaming: a
    // restart on the control queue with the new choice.
    void switchTo(DidadivuCapture::ScreenCaptureDisplaySelection next) {
        {
            // The lock is given up before the restart: the hooks take the same mutex during start,
            // and holding it across the sync would deadlock.
            std::lock_guard lock(mutex);
            selection = next;
        }
        controlQueue.sync([&] {
            // The old run has ended before the new one begins, so pictures of the old choice
            // cannot land among those of the new one.
            streamer->stopAndWait();
            streamer->start(sessionID, [] { return true; });
        });
    }

    AcceptingClient transport;
    HostPartsTest::PrintedLines lines;
    std::shared_ptr<Fakes::ManualClock> clock = std::make_shared<Fakes::ManualClock>();
    std::shared_ptr<Fakes::FakeScreenImageSource> screen = std::make_shared<Fakes::FakeScreenImageSource>(120, 40);
    std::shared_ptr<Fakes::FakeDisplaySource> displays =
        std::make_shared<Fakes::FakeDisplaySource>(std::vector<Platform::DisplayInfo>{
            Fakes::fakeDisplay(10, {0, 0, 40, 40}), Fakes::fakeDisplay(20, {40, 0, 40, 40}),
            Fakes::fakeDisplay(30, {80, 0, 40, 40})});
    Support::SerialQueue controlQueue{"test.display-switch.control", clock};
    const Support::Uuid sessionID = Support::Uuid::random();
    std::mutex mutex;
    std::condition_variable arrived;
    DidadivuCapture::ScreenCaptureDisplaySelection selection =
        DidadivuCapture::ScreenCaptureDisplaySelection::single(20);
    std::vector<PictureEncoder::Picture> pictures;
    // Declared last and so destroyed first: the encoder it drives writes into the members above.
    std::unique_ptr<VideoStreamer> streamer;
};

// Pictures are taken strictly by index, so an extra or missing one shifts the rest and shows up as
// a wrong size, keyframe mark or colour.
TEST_F(DisplaySwitchTest, SwitchingBetweenOneDisplayAndAllLosesNoFrameAndShowsNoStalePicture) {
    using namespace std::chrono_literals;
    using Selection = DidadivuCapture::ScreenCaptureDisplaySelection;
    controlQueue.sync([&] { streamer->start(sessionID, [] { return true; }); });
    ASSERT_TRUE(waitForPictures(1));
    EXPECT_EQ(picture(0).colours, (std::vector<std::uint32_t>{0x00ff00}));

    // Still: to every display, and back.
    clock->advance(100ms);
    switchTo(Selection::all());
    ASSERT_TRUE(waitForPictures(2));
    auto shown = picture(1);
    EXPECT_TRUE(shown.keyframe);
    EXPECT_EQ(shown.width, 120);
    EXPECT_EQ(shown.colours, (std::vector<std::uint32_t>{0xff0000, 0x00ff00, 0x0000ff}));
    // The clock has not moved since the last switch: the first picture of a run must not wait for
    // a frame interval.
    switchTo(Selection::single(20));
    ASSERT_TRUE(waitForPictures(3));
    shown = picture(2);
    EXPECT_TRUE(shown.keyframe);
    EXPECT_EQ(shown.width, 40);
    EXPECT_EQ(shown.colours, (std::vector<std::uint32_t>{0x00ff00}));

    // Changing: a change just before each switch is in the first picture
    // after it, and the next change comes as the next frame.
    std::uint32_t colour = 0x102030;
    // Pictures 0 to 2 are used up, so ++count is the total to wait for and count - 1 the index of
    // the newest.
    std::size_t count = 3;
    for (const auto next : {Selection::all(), Selection::single(30), Selection::all(), Selection::single(10)}) {
        SCOPED_TRACE(next.kind() == Selection::Kind::all ? 0u : next.displayID());
        // Each step raises the three colour bytes by one, 0x102030 to 0x112131 to 0x122232 and so
        // on, so no colour repeats and a stale picture cannot pass for a new one.
        colour += 0x010101;
        screen->fill({0, 0, 120, 40}, colour);
        switchTo(next);
        ASSERT_TRUE(waitForPictures(++count));
        shown = picture(count - 1);
        EXPECT_TRUE(shown.keyframe);
        EXPECT_EQ(shown.width, next.kind() == Selection::Kind::all ? 120 : 40);
        for (const auto seen : shown.colours) EXPECT_EQ(seen, colour) << "a stale picture after the switch";
        colour += 0x010101;
        screen->fill({0, 0, 120, 40}, colour);
        // Within a run a change is due one frame interval after the last frame; the run goes on,
        // so the picture is no keyframe.
        clock->advance(100ms);
        ASSERT_TRUE(waitForPictures(++count));
        shown = picture(count - 1);
        EXPECT_FALSE(shown.keyframe);
        for (const auto seen : shown.colours) EXPECT_EQ(seen, colour);
    }
    // Lets frames still being encoded finish, so the dropped count has settled when it is read.
    streamer->waitForEncodes();
    EXPECT_EQ(streamer->droppedFrameCount(), 0);
    EXPECT_EQ(countNamed(lines, "didadivu_real_msquic_frame_dropped"), 0u);
    controlQueue.sync([&] { streamer->stopAndWait(); });
}

}  // namespace
