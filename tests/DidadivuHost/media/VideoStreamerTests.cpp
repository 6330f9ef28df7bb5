#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "DidadivuHost/common/HostPartsTestSupport.h"
#include "DidadivuHost/media/VideoClientPort.h"
#include "DidadivuHost/media/VideoStreamer.h"
#include "Support/SerialQueue.h"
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
        if (nlohmann::json::parse(text).value("event", "") == event) ++count;
    }
    return count;
}

class VideoStreamerTest : public ::testing::Test {
protected:
    VideoStreamerTest() {
        lines.verbose().setEnabled(true);
        DidadivuHost::Media::SessionMedia base = media.media();
        base.makeScreenCapture = [this, make = base.makeScreenCapture](
                                     const DidadivuCapture::ScreenCaptureEngineConfiguration& configuration) {
            if (whileCaptureIsMade) whileCaptureIsMade();
            return make(configuration);
        };
        streamer = std::make_unique<DidadivuHost::Media::VideoStreamer>(DidadivuHost::Media::VideoStreamer::Dependencies{
            .client = transport,
            .verboseState = lines.verbose(),
            .printer = lines.printer(),
            .media = std::move(base),
            .clock = clock,
            .controlQueue = controlQueue,
            .hooks =
                {
                    .effectiveVideoConfig = [] { return DidadivuMedia::VideoEncoderConfig::defaultConfig(); },
                    .displaySelection = [] { return DidadivuCapture::ScreenCaptureDisplaySelection::main(); },
                    .audioRequested = [] { return false; },
                    .startAudio = [](const Support::Uuid&) {},
                    .stopAudio = [] {},
                    .countSentFrame = [](std::int64_t) { return std::int64_t{1}; },
                },
        });
    }
    ~VideoStreamerTest() override {
        controlQueue.stop();
        streamer->shutDown();
    }

    // Starts as the session's control job would, then waits for the stops
    // it queued and the encoder's finish.
    void start(const std::function<bool()>& stillCurrent) {
        controlQueue.sync([&] { streamer->start(Support::Uuid::random(), stillCurrent); });
        controlQueue.sync([] {});
        streamer->waitForEncodes();
    }

    AcceptingClient transport;
    HostPartsTest::PrintedLines lines;
    Fakes::FakeSessionMedia media;
    std::shared_ptr<Fakes::ManualClock> clock = std::make_shared<Fakes::ManualClock>();
    std::function<void()> whileCaptureIsMade;
    Support::SerialQueue controlQueue{"test.video-streamer.control", clock};
    std::unique_ptr<DidadivuHost::Media::VideoStreamer> streamer;
};

TEST_F(VideoStreamerTest, AStopDuringAStartLeavesNoRunAndTheNextStartWorks) {
    struct Case {
        const char* name;
        bool stopWhileCaptureIsMade;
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
        whileCaptureIsMade = c.stopWhileCaptureIsMade ? std::function<void()>([this] { streamer->stop(); }) : nullptr;
        start([&] {
            if (c.stopInsideTheCheck) streamer->stop();
            return c.checkPasses;
        });
        EXPECT_FALSE(streamer->isStreaming());
        EXPECT_EQ(streamer->runningSessionID(), std::nullopt);
        EXPECT_EQ(media.startsSoFar(), startsBefore);
        EXPECT_EQ(media.runningNow(), 0);
        EXPECT_EQ(countNamed(lines, "didadivu_real_msquic_video_stream_started"), startedLinesBefore);

        // Nothing of the voided start is left in the way of the next one.
        whileCaptureIsMade = nullptr;
        start([] { return true; });
        EXPECT_TRUE(streamer->isStreaming());
        EXPECT_EQ(media.runningNow(), 1);
        EXPECT_EQ(media.startsSoFar(), startsBefore + 1);
        streamer->stop();
        controlQueue.sync([] {});
        EXPECT_EQ(media.runningNow(), 0);
    }
}

}  // namespace
