/*
 * Runs the streamer against a live PulseAudio server and checks both what the client receives and
 * how the server's routing ends up. The fixture takes a server lock, puts routing into a known
 * state and has a tone playing before a test makes its streamer. A test then starts it, waits for
 * it to settle, reads datagrams from a fake sender and ends it. Without a server or a tone file
 * the tests skip.
 */
#include <gtest/gtest.h>

#include "DidadivuCapture/PulseAudioTestServer.h"
#include "DidadivuCapture/SystemAudioMute.h"
#include "DidadivuDiagnostics/EventLinePrinter.h"
#include "DidadivuHost/media/AudioStreamer.h"
#include "DidadivuMedia/AacTestDecoder.h"
#include "Platform/PulseAudioRecorder.h"
#include "StreamingTestSupport.h"
#include "fakes/FakeAudioDatagramSender.h"

namespace {

namespace Mute = DidadivuCapture::SystemAudioMute;
using DidadivuHost::Media::AudioStreamer;
using TestSupport::eventually;

// The real road on the PulseAudio server of scripts/test-services: a tone
// plays, the streamer routes it to the capture sink, captures, encodes and
// sends it; the AAC decodes back to the tone, and playback is back on the
// test sink after every way of ending.
class AudioStreamerPulseAudioTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        auto found = TestSupport::PulseAudioTestServer::find(why);
        if (!found) GTEST_SKIP() << why;
        pulse_ = *found;
        lock_ = std::make_unique<TestSupport::ServerLock>();
        routing_ = std::make_unique<Platform::PulseAudioRouting>(pulse_.server);
        tone_ = std::make_unique<TestSupport::ToneFile>();
        if (!tone_->ok()) GTEST_SKIP() << "sox could not make a tone file";
        // Whatever an earlier run left behind, the test begins with playback and the default sink
        // on the test sink.
        Mute::restore(*routing_, DidadivuCapture::SystemAudioMuteState{pulse_.testSink});
        routing_->setDefaultSink(pulse_.testSink);
        player_ = TestSupport::playTone(pulse_, *tone_);
        ASSERT_TRUE(player_->started());
        // A started process need not have opened its stream yet, and the tests need a stream that
        // already exists when the streamer changes the routing.
        ASSERT_TRUE(eventually([&] { return !routing_->playbackStreams().empty(); })) << "paplay did not start";
    }

    // Also runs after a skipped SetUp, so routing_ may still be null. The streamer goes first
    // because its destruction changes the routing; the restore after it covers tests that failed
    // midway.
    void TearDown() override {
        streamer_.reset();
        player_.reset();
        if (routing_) {
            Mute::restore(*routing_, DidadivuCapture::SystemAudioMuteState{pulse_.testSink});
            routing_->setDefaultSink(pulse_.testSink);
        }
    }

    void makeStreamer() {
        DidadivuHost::Media::AudioStreamer::Media media;
        const auto server = pulse_.server;
        media.makeCaptureEngine = [server](const DidadivuCapture::AudioCaptureEngineConfiguration& configuration) {
            return std::make_unique<DidadivuCapture::AudioCaptureEngine>(
                configuration, std::make_shared<Platform::PulseAudioRecorder>(server));
        };
        media.makeEncoder = [](const DidadivuMedia::AudioEncoderConfig& config) {
            return DidadivuHost::Media::AudioPacketEncoding::aac(config);
        };
        media.routing = DidadivuHost::Media::AudioOutputRouting::pulseAudio(pulse_.server);
        streamer_ =
            std::make_unique<DidadivuHost::Media::AudioStreamer>(DidadivuHost::Media::AudioStreamer::Dependencies{
                .sender = sender_, .printer = printer_, .media = std::move(media)});
    }

    // Joins streams to sinks by index. The result is empty when nothing plays or the stream's sink
    // is not in the list read just before, as can happen in the middle of a move, so callers poll
    // it.
    std::string sinkOfPlayback() {
        const auto sinks = routing_->sinks();
        std::string result;
        for (const auto& stream : routing_->playbackStreams()) {
            for (const auto& sink : sinks) {
                if (sink.index == stream.sink) result = sink.name;
            }
        }
        return result;
    }
    bool captureSinkExists() {
        for (const auto& sink : routing_->sinks()) {
            if (sink.name == Mute::captureSinkName) return true;
        }
        return false;
    }
    // Call only after the streamer has finished ending: the sink list and the default sink are
    // checked once, and only the move of the playing stream is given time.
    void expectPutBack() {
        EXPECT_FALSE(captureSinkExists());
        EXPECT_EQ(routing_->defaultSinkName(), pulse_.testSink);
        EXPECT_TRUE(eventually([&] { return sinkOfPlayback() == pulse_.testSink; })) << sinkOfPlayback();
    }

    TestSupport::PulseAudioTestServer pulse_;
    std::unique_ptr<TestSupport::ServerLock> lock_;
    std::unique_ptr<Platform::PulseAudioRouting> routing_;
    std::unique_ptr<TestSupport::ToneFile> tone_;
    std::unique_ptr<TestSupport::ChildProcess> player_;
    Fakes::FakeAudioDatagramSender sender_;
    // Must stay above printer_, whose initializer already uses its writer.
    StreamingTests::CapturedLines lines_;
    DidadivuDiagnostics::EventLinePrinter printer_{lines_.writer()};
    std::unique_ptr<DidadivuHost::Media::AudioStreamer> streamer_;
};

TEST_F(AudioStreamerPulseAudioTest, TheClientGetsTheToneAndPlaybackComesBackAfterStop) {
    makeStreamer();
    streamer_->start(Support::Uuid::random(), 1);
    // Idle means that no start or stop is left to carry out, so a streamer that is capturing
    // passes this wait with its state at streaming.
    streamer_->waitUntilIdle();
    ASSERT_EQ(streamer_->state(), DidadivuHost::Media::AudioStreamer::State::streaming) << lines_.raw().size();
    EXPECT_EQ(routing_->defaultSinkName(), Mute::captureSinkName);
    EXPECT_TRUE(eventually([&] { return sinkOfPlayback() == Mute::captureSinkName; }));

    // About three seconds of sound (47 packets per second); the monitor
    // starts delivering a while after it opens.
    ASSERT_TRUE(sender_.waitFor(140, std::chrono::seconds(15))) << "only " << sender_.sent().size() << " datagrams";
    // Stopping before the datagrams are read keeps the list from growing under the checks.
    EXPECT_TRUE(streamer_->stopAndWait(std::chrono::seconds(10)));
    expectPutBack();

    const auto sent = sender_.sent();
    TestSupport::AacTestDecoder decoder(48000, 2);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].header.packetID(), i + 1);
        EXPECT_TRUE(decoder.decode(sent[i].payload)) << "packet " << i + 1;
    }
    EXPECT_EQ(decoder.decodedChannels(), 2);
    const std::vector<float>& left = decoder.firstChannel();
    // Skips the quiet lead-in before the tone. If no sample reaches 0.1, start ends at left.size()
    // and the length check below sees 0, so the unsigned subtraction cannot wrap.
    std::size_t start = 0;
    while (start < left.size() && std::abs(left[start]) < 0.1f) ++start;
    ASSERT_GT(left.size() - start, 48000u) << "too little of the tone was heard";
    const std::vector<float> tone(left.begin() + static_cast<std::ptrdiff_t>(start), left.end());
    EXPECT_NEAR(TestSupport::toneFrequency(tone, 48000, 480), 440.0, 5.0);
}

TEST_F(AudioStreamerPulseAudioTest, DestroyingTheStreamerPutsPlaybackBack) {
    makeStreamer();
    streamer_->start(Support::Uuid::random(), 1);
    streamer_->waitUntilIdle();
    ASSERT_EQ(streamer_->state(), DidadivuHost::Media::AudioStreamer::State::streaming);
    ASSERT_TRUE(eventually([&] { return sinkOfPlayback() == Mute::captureSinkName; }));
    streamer_.reset();
    expectPutBack();
}

TEST_F(AudioStreamerPulseAudioTest, ARestartStormEndsStreamingFromOneCaptureSink) {
    makeStreamer();
    const auto session = Support::Uuid::random();
    streamer_->start(session, 1);
    // Each round queues a stop and a start without waiting; the last request is a start, so
    // streaming must win.
    for (int i = 0; i < 4; ++i) {
        streamer_->stop();
        streamer_->start(session, 1);
    }
    streamer_->waitUntilIdle();
    ASSERT_EQ(streamer_->state(), DidadivuHost::Media::AudioStreamer::State::streaming);
    int captureSinks = 0;
    for (const auto& sink : routing_->sinks()) captureSinks += sink.name == Mute::captureSinkName;
    EXPECT_EQ(captureSinks, 1);
    // Forgets what was sent so far, so the 20 packets (20 x 1024 samples, about 0.43 s) prove that
    // sound flows now.
    sender_.clear();
    EXPECT_TRUE(sender_.waitFor(20, std::chrono::seconds(15))) << "audio did not flow after the restarts";
    EXPECT_TRUE(streamer_->stopAndWait(std::chrono::seconds(10)));
    expectPutBack();
}

}  // namespace
