/*
 * Runs muting and capture against a real PulseAudio test server, and skips when none is found or
 * no tone file can be made. The tests play a tone, let SystemAudioMute move playback to a capture
 * sink, and check through PulseAudioRouting where streams and the default sink end up, both while
 * muted and after restore. The last test also records the tone, encodes it to AAC and decodes it
 * again. The server outlives each test, so the fixture puts its routing back before and after
 * every one.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "DidadivuCapture/AudioCaptureEngine.h"
#include "DidadivuCapture/PulseAudioTestServer.h"
#include "DidadivuCapture/SystemAudioMute.h"
#include "DidadivuMedia/AacTestDecoder.h"
#include "DidadivuMedia/AudioEncoder.h"
#include "Platform/PulseAudioRecorder.h"

namespace {

namespace Mute = DidadivuCapture::SystemAudioMute;
using DidadivuCapture::SystemAudioMuteState;
using TestSupport::eventually;

constexpr const char* otherSinkName = "didadivu_test_other";

// The helpers read the server's state afresh on each call, because mute and restore are given only
// the server and change it outside routing_.
class PulseAudioRoutingTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        auto found = TestSupport::PulseAudioTestServer::find(why);
        // A skip here leaves routing_ null, which is how TearDown knows there is nothing to put
        // back.
        if (!found) GTEST_SKIP() << why;
        pulse_ = *found;
        lock_ = std::make_unique<TestSupport::ServerLock>();
        routing_ = std::make_unique<Platform::PulseAudioRouting>(pulse_.server);
        tone_ = std::make_unique<TestSupport::ToneFile>();
        if (!tone_->ok()) GTEST_SKIP() << "sox could not make a tone file";
        // Clears what an earlier run that ended midway may have left on the server.
        putBack();
    }

    void TearDown() override {
        if (!routing_) return;
        player_.reset();
        putBack();
    }

    // Leaves the server as the test services set it up.
    void putBack() {
        Mute::restore(*routing_, SystemAudioMuteState{pulse_.testSink});
        for (const auto& sink : routing_->sinks()) {
            // A null sink exists through its module, so unloading the owner module is what removes
            // it.
            if (sink.name == otherSinkName) routing_->unloadModule(sink.ownerModule);
        }
        // Done last, so the default is right whatever removing the sinks did to it.
        routing_->setDefaultSink(pulse_.testSink);
    }

    // Returns a list and not a single sink, so tests can tell a missing sink, one sink and
    // duplicates apart.
    std::vector<Platform::AudioSinkInfo> sinksNamed(const std::string& name) {
        std::vector<Platform::AudioSinkInfo> result;
        for (const auto& sink : routing_->sinks()) {
            if (sink.name == name) result.push_back(sink);
        }
        return result;
    }

    // The sink every playing stream is on ("" when none plays).
    std::string sinkOfPlayback() {
        // Streams carry only a sink index, so names are looked up in this list. Streams on
        // different sinks give "(several)", which equals none of the names the tests expect.
        const auto sinks = routing_->sinks();
        std::string result;
        for (const auto& stream : routing_->playbackStreams()) {
            for (const auto& sink : sinks) {
                if (sink.index != stream.sink) continue;
                if (!result.empty() && result != sink.name) return "(several)";
                result = sink.name;
            }
        }
        return result;
    }

    void startTone() {
        player_ = TestSupport::playTone(pulse_, *tone_);
        ASSERT_TRUE(player_->started());
        // A started process does not yet have a stream, and without one sinkOfPlayback would
        // return an empty string.
        ASSERT_TRUE(eventually([&] { return !routing_->playbackStreams().empty(); })) << "paplay did not start";
    }

    // The capture sink and the default are expected to be right at once, while moved streams get
    // some time to settle. Without a player, streams are not checked.
    void expectPutBack(const std::string& sink) {
        EXPECT_TRUE(sinksNamed(Mute::captureSinkName).empty());
        EXPECT_EQ(routing_->defaultSinkName(), sink);
        if (player_) {
            EXPECT_TRUE(eventually([&] { return sinkOfPlayback() == sink; })) << sinkOfPlayback();
        }
    }

    TestSupport::PulseAudioTestServer pulse_;
    std::unique_ptr<TestSupport::ServerLock> lock_;
    std::unique_ptr<Platform::PulseAudioRouting> routing_;
    std::unique_ptr<TestSupport::ToneFile> tone_;
    std::unique_ptr<TestSupport::ChildProcess> player_;
};

TEST_F(PulseAudioRoutingTest, MuteMovesPlaybackToTheCaptureSinkAndRestoreMovesItBack) {
    startTone();
    EXPECT_EQ(sinkOfPlayback(), pulse_.testSink);

    const auto previous = Mute::mute(pulse_.server);
    // The returned state names the default sink from before the mute; restore needs it to find the
    // way back.
    ASSERT_EQ(previous, SystemAudioMuteState{pulse_.testSink});
    const auto capture = sinksNamed(Mute::captureSinkName);
    ASSERT_EQ(capture.size(), 1u);
    // The previous sink is also written on the capture sink itself, so it can be found again when
    // the process that muted is gone.
    EXPECT_EQ(capture[0].properties.at(Mute::previousSinkProperty), pulse_.testSink);
    EXPECT_EQ(capture[0].properties.at("device.description"), "Didadivu capture");
    EXPECT_EQ(routing_->defaultSinkName(), Mute::captureSinkName);
    EXPECT_EQ(sinkOfPlayback(), Mute::captureSinkName);

    Mute::restore(previous, pulse_.server);
    expectPutBack(pulse_.testSink);
}

TEST_F(PulseAudioRoutingTest, RestoreAfterThePreviousSinkWentAwayUsesAnotherSink) {
    const std::uint32_t other = routing_->loadNullSink({otherSinkName, "Didadivu other", {}});
    // Made the default before the tone starts, so that mute records this sink as the previous one.
    routing_->setDefaultSink(otherSinkName);
    startTone();
    const auto previous = Mute::mute(pulse_.server);
    ASSERT_EQ(previous, SystemAudioMuteState{otherSinkName});

    // Removed while muted, so the state handed to restore now names a sink that no longer exists.
    routing_->unloadModule(other);
    Mute::restore(previous, pulse_.server);
    expectPutBack(pulse_.testSink);
}

TEST_F(PulseAudioRoutingTest, ACaptureSinkLeftByAnEndedRunIsRepairedAtTheNextMute) {
    // What a run that died while muted leaves behind, made with pactl.
    const std::string server = "--server=" + pulse_.server.server;
    // Carries the same sink name and previous-sink property that mute would have set, so the next
    // mute can recognise it.
    ASSERT_EQ(
        TestSupport::ChildProcess(
            {"pactl", server, "load-module", "module-null-sink", std::string("sink_name=") + Mute::captureSinkName,
             std::string("sink_properties=") + Mute::previousSinkProperty + "=" + pulse_.testSink})
            .wait(),
        0);
    // With the leftover as default, taking the current default as the previous sink would give the
    // capture sink itself; the expected answer has to come from the property.
    ASSERT_EQ(TestSupport::ChildProcess({"pactl", server, "set-default-sink", Mute::captureSinkName}).wait(), 0);
    const auto leftover = sinksNamed(Mute::captureSinkName);
    ASSERT_EQ(leftover.size(), 1u);
    startTone();
    EXPECT_EQ(sinkOfPlayback(), Mute::captureSinkName);

    const auto previous = Mute::mute(pulse_.server);
    ASSERT_EQ(previous, SystemAudioMuteState{pulse_.testSink});
    const auto capture = sinksNamed(Mute::captureSinkName);
    ASSERT_EQ(capture.size(), 1u);
    // A different owner module shows that the leftover was replaced by a new sink and not reused.
    EXPECT_NE(capture[0].ownerModule, leftover[0].ownerModule);
    EXPECT_EQ(sinkOfPlayback(), Mute::captureSinkName);

    Mute::restore(previous, pulse_.server);
    expectPutBack(pulse_.testSink);
}

// The whole road: a tone played on the machine is captured from the
// capture sink's monitor, encoded to AAC and decodes back to the tone; the
// default sink is back afterwards.
TEST_F(PulseAudioRoutingTest, APlayedToneCrossesCaptureAndAac) {
    startTone();

    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<DidadivuCapture::CapturedAudioSample> samples;
    // Written in the engine's callback and read by the test, so it is guarded by the mutex, as is
    // samples.
    std::size_t loudFrames = 0;
    DidadivuCapture::AudioCaptureEngine engine(DidadivuCapture::AudioCaptureEngineConfiguration(48000, 2),
                                               std::make_shared<Platform::PulseAudioRecorder>(pulse_.server));
    engine.setOnSample([&](const DidadivuCapture::CapturedAudioSample& sample) {
        std::lock_guard lock(mutex);
        samples.push_back(sample);
        // Silent buffers are kept in samples but not counted, so the wait below measures tone and
        // not elapsed time.
        if (TestSupport::rms(sample.sampleBuffer->samples) > 0.1) loudFrames += sample.sampleBuffer->frameCount();
        arrived.notify_all();
    });

    // As the host does it: capture first, then route playback to the
    // capture sink; the recording follows the default sink to its monitor.
    engine.start();
    const auto previous = Mute::mute(pulse_.server);
    ASSERT_EQ(previous, SystemAudioMuteState{pulse_.testSink});
    {
        // 96,000 loud frames are two seconds at 48 kHz. The inner scope frees the mutex before the
        // stop, so a callback still running then can take it and finish.
        std::unique_lock lock(mutex);
        arrived.wait_for(lock, std::chrono::seconds(10), [&] { return loudFrames >= 96000; });
    }
    engine.stop();
    // The routing is restored before the ASSERTs on the recording, which may end the test early.
    Mute::restore(previous, pulse_.server);
    expectPutBack(pulse_.testSink);

    std::lock_guard lock(mutex);
    ASSERT_GE(loudFrames, 96000u) << "captured " << samples.size() << " buffers, too little of the tone";
    std::vector<float> left;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto& buffer = *samples[i].sampleBuffer;
        EXPECT_EQ(samples[i].packetID, i + 1);
        EXPECT_EQ(buffer.sampleRate, 48000);
        EXPECT_EQ(buffer.channels, 2);
        if (i > 0) {
            EXPECT_GE(samples[i].timestampUs, samples[i - 1].timestampUs);
        }
        // Samples are interleaved stereo, so index 2 * f is the left channel of frame f.
        for (std::size_t f = 0; f < buffer.frameCount(); ++f) left.push_back(buffer.samples[2 * f]);
    }
    // Skip the silence before the tone reached the monitor.
    std::size_t start = 0;
    while (start < left.size() && std::abs(left[start]) < 0.1f) ++start;
    const std::vector<float> tone(left.begin() + static_cast<std::ptrdiff_t>(start), left.end());
    // Measured on the captured samples before encoding, so a failure here points to capture or
    // routing and not to AAC.
    EXPECT_NEAR(TestSupport::toneFrequency(tone, 48000, 480), 440.0, 5.0);

    DidadivuMedia::AudioEncoder encoder(DidadivuMedia::AudioEncoderConfig::defaultConfig());
    TestSupport::AacTestDecoder decoder(48000, 2);
    // The encoder is told which packet ID to start from, so the count is kept here across calls.
    std::uint64_t next = 1;
    std::size_t packets = 0;
    for (const auto& sample : samples) {
        // Packets need not match buffers one to one: a call may return none, and the count
        // advances by what came out. Two packets from next = 1 get IDs 1 and 2, and next becomes
        // 3.
        const auto out = encoder.encode(*sample.sampleBuffer, next, sample.timestampUs);
        for (std::size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(out[i].packetID, next + i);
            // A call's first packet takes the buffer's stamp and later ones follow 21,333 us
            // apart, the length of 1024 frames at 48 kHz rounded down. A buffer stamped 1,000,000
            // would give 1,000,000 and then 1,021,333.
            EXPECT_EQ(out[i].timestampUs, sample.timestampUs + i * 21333);
            ASSERT_TRUE(decoder.decode(out[i].data));
        }
        next += out.size();
        packets += out.size();
    }
    // Two seconds at 1024 frames a packet make about 93, so this bound leaves ample room.
    EXPECT_GT(packets, 40u);
    const auto& decoded = decoder.firstChannel();
    std::size_t decodedStart = 0;
    while (decodedStart < decoded.size() && std::abs(decoded[decodedStart]) < 0.1f) ++decodedStart;
    // Decoded audio may also begin with quiet samples, so it is cut at the first one that reaches
    // 0.1, as the captured signal was.
    const std::vector<float> decodedTone(decoded.begin() + static_cast<std::ptrdiff_t>(decodedStart), decoded.end());
    EXPECT_NEAR(TestSupport::toneFrequency(decodedTone, 48000, 2048), 440.0, 5.0);
}

}  // namespace
