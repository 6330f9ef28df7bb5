/*
 * Tests the streamer's ordering, numbering, routing and failure handling with fakes in place of
 * the recorder, sound server, encoder and sender. A test starts the streamer, pushes captured
 * buffers into the fake recorder and waits for the datagrams that come out at the fake sender.
 * Starts, stops and encoding are carried out asynchronously, so a test calls waitUntilIdle or
 * polls before it looks at state, routing or event lines. Holding the engine gate or the encoder
 * freezes the work at a chosen point, which makes races repeatable.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "DidadivuCapture/SystemAudioMute.h"
#include "DidadivuDiagnostics/ConnectionLineSummary.h"
#include "DidadivuDiagnostics/EventLinePrinter.h"
#include "DidadivuHost/media/AudioStreamer.h"
#include "StreamingTestSupport.h"
#include "fakes/FakeAudioDatagramSender.h"
#include "fakes/FakeAudioPacketEncoding.h"
#include "fakes/FakeAudioRecorder.h"
#include "fakes/FakeAudioRouting.h"
#include "support/Eventually.h"

namespace {

using DidadivuHost::Media::AudioStreamer;
using State = DidadivuHost::Media::AudioStreamer::State;
namespace Mute = DidadivuCapture::SystemAudioMute;

constexpr const char* speakers = "speakers";

using TestSupport::eventually;

// A buffer of `frames` stereo frames at 48 kHz.
Support::PcmAudioBuffer buffer(std::size_t frames = 4800) {
    Support::PcmAudioBuffer b;
    b.sampleRate = 48000;
    b.channels = 2;
    // Samples are interleaved, two per frame. The default 4800 frames are 0.1 s, and the fake
    // encoder turns such a buffer into three packets, which is where the datagram totals in the
    // tests come from.
    b.samples.assign(frames * 2, 0.25f);
    return b;
}

// Begins with one sink and one stream playing on it, so a test can tell whether both the default
// sink and an already running stream were moved and put back. Tests that need other dependencies
// change the members and call make() again.
class AudioStreamerTest : public ::testing::Test {
protected:
    AudioStreamerTest() {
        routing->addSink(speakers);
        playing = routing->addStream(speakers);
    }

    void SetUp() override { make(); }

    void make() {
        // Ends the old streamer before the new one is built. Plain assignment would destroy it
        // only afterwards, and two streamers would share the fakes for a while.
        streamer.reset();
        DidadivuHost::Media::AudioStreamer::Media media;
        media.makeCaptureEngine = [this](const DidadivuCapture::AudioCaptureEngineConfiguration& configuration) {
            std::lock_guard gate(engineGate);  // a test holds it to keep a start in progress
            ++enginesMade;
            return std::make_unique<DidadivuCapture::AudioCaptureEngine>(configuration, recorder);
        };
        media.makeEncoder = encoders.factory();
        media.routing = DidadivuHost::Media::AudioOutputRouting::over(routing);
        streamer =
            std::make_unique<DidadivuHost::Media::AudioStreamer>(DidadivuHost::Media::AudioStreamer::Dependencies{
                .sender = sender,
                .printer = streamerPrinter ? *streamerPrinter : printer,
                .media = std::move(media),
                .isVideoSessionCurrent =
                    [this](const Support::Uuid&, std::uint64_t generation) {
                        // Both conditions count: a start is stale when video has stopped, and also
                        // when it carries the generation of an earlier connection. The values are
                        // atomic because the streamer may ask from another thread.
                        return videoRunning.load() && generation == currentGeneration.load();
                    },
                .onDatagramSent =
                    [this](std::int64_t bytes) {
                        ++datagramsCounted;
                        wireBytes += bytes;
                    },
            });
    }

    void startAndSettle(std::uint64_t generation = 1) {
        streamer->start(session, generation);
        streamer->waitUntilIdle();
    }

    // Pushes one captured buffer and waits until `total` datagrams were sent.
    void pushAndWait(std::size_t total, std::size_t frames = 4800) {
        // `total` counts from the last sender.clear(), not from this push: after pushAndWait(3)
        // the next buffer needs pushAndWait(6). A failed ASSERT leaves only this helper, not the
        // test that called it.
        ASSERT_TRUE(recorder->push(buffer(frames)));
        ASSERT_TRUE(sender.waitFor(total)) << "sent " << sender.sent().size();
    }

    // New streams follow the default sink, while streams already playing have to be moved one by
    // one, so both are checked.
    bool routedToCapture() const {
        return routing->defaultSink == Mute::captureSinkName && routing->sinkOfStream(playing) == Mute::captureSinkName;
    }
    void expectRestored() const {
        EXPECT_FALSE(routing->hasSink(Mute::captureSinkName));
        EXPECT_EQ(routing->defaultSink, speakers);
        EXPECT_EQ(routing->sinkOfStream(playing), speakers);
    }

    const Support::Uuid session = Support::Uuid::random();
    std::shared_ptr<Fakes::FakeAudioRecorder> recorder = std::make_shared<Fakes::FakeAudioRecorder>();
    std::shared_ptr<Fakes::FakeAudioRouting> routing = std::make_shared<Fakes::FakeAudioRouting>();
    std::uint32_t playing = 0;
    Fakes::FakeAudioPacketEncoding encoders;
    Fakes::FakeAudioDatagramSender sender;
    StreamingTests::CapturedLines lines;
    DidadivuDiagnostics::CLIVerboseState verbose{true};
    // Takes the writer of `lines` and the address of `verbose`, so both must be declared before
    // it. Through that pointer a test can flip the switch after the printer exists.
    DidadivuDiagnostics::EventLinePrinter printer{lines.writer(), &verbose};
    // The streamer's printer when not `printer` (set before make()).
    DidadivuDiagnostics::EventLinePrinter* streamerPrinter = nullptr;
    std::atomic<bool> videoRunning{true};
    std::atomic<std::uint64_t> currentGeneration{1};
    std::atomic<int> enginesMade{0};
    // Held by a test, it blocks the factory in make(). The factory must therefore run on a thread
    // other than the one that calls start().
    std::mutex engineGate;
    std::atomic<int> datagramsCounted{0};
    std::atomic<std::int64_t> wireBytes{0};
    // Declared last so that it is destroyed first: its callbacks capture the fixture and use the
    // members above.
    std::unique_ptr<DidadivuHost::Media::AudioStreamer> streamer;
};

// The rate is cut to a whole number, not rounded (44100.7 gives 44100), and raised to at least
// 8000. Channels are held between 1 and 2, so 0 becomes 1 and 6 becomes 2.
TEST(AudioStreamerConfiguration, CaptureSettingsFollowTheEncoderSettings) {
    struct Case {
        double rate;
        std::uint32_t channels;
        std::int64_t captureRate, captureChannels;
    } cases[] = {{48000, 2, 48000, 2}, {44100.7, 1, 44100, 1}, {4000, 0, 8000, 1}, {96000, 6, 96000, 2}};
    for (const auto& c : cases) {
        DidadivuMedia::AudioEncoderConfig config;
        config.sampleRate = c.rate;
        config.channels = c.channels;
        const auto capture = DidadivuHost::Media::AudioStreamer::captureConfiguration(config);
        EXPECT_EQ(capture.sampleRate, c.captureRate) << c.rate;
        EXPECT_EQ(capture.channels, c.captureChannels) << c.channels;
    }
}

TEST_F(AudioStreamerTest, PacketsAreNumberedFromOneAcrossBuffersAndPlaybackIsRoutedToTheCaptureSink) {
    startAndSettle();
    EXPECT_EQ(streamer->state(), State::streaming);
    EXPECT_TRUE(routedToCapture());
    EXPECT_EQ(recorder->lastFormat().sampleRate, 48000);
    EXPECT_EQ(recorder->lastFormat().channels, 2);

    pushAndWait(3);
    pushAndWait(6);
    const auto sent = sender.sent();
    ASSERT_EQ(sent.size(), 6u);
    EXPECT_EQ(sender.packetIDs(), (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6}));
    // Covers the first buffer only, whose packets share one base time. The product is formed
    // before the division, giving offsets of 0, 21333 and 42666 us.
    for (std::size_t i = 0; i < 3; ++i) {
        // Packets of one buffer are 1024 samples (21333 us) apart.
        EXPECT_EQ(sent[i].header.timestampUs() - sent[0].header.timestampUs(), i * 1'024'000'000ULL / 48000);
        EXPECT_EQ(sent[i].header.protocolVersion(), 2);
        EXPECT_EQ(sent[i].header.streamID(), 2);
        EXPECT_EQ(sent[i].payload.size(), 100u);
    }
    // The sender may report the sixth datagram before the streamer has counted it and printed its
    // line, so wait before reading the totals.
    streamer->waitUntilIdle();
    EXPECT_EQ(datagramsCounted.load(), 6);
    // The byte count includes what surrounds the payload: 100 payload bytes are counted as 120 per
    // datagram.
    EXPECT_EQ(wireBytes.load(), 6 * 120);

    const auto started = lines.named("didadivu_real_msquic_audio_stream_started");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0], (nlohmann::json{{"event", "didadivu_real_msquic_audio_stream_started"},
                                          {"session_id", session.string()},
                                          {"sample_rate", "48000"},
                                          {"channels", "2"}}));
    const auto datagramLines = lines.named("didadivu_real_msquic_audio_datagram_sent");
    ASSERT_EQ(datagramLines.size(), 6u);
    EXPECT_EQ(datagramLines[3], (nlohmann::json{{"event", "didadivu_real_msquic_audio_datagram_sent"},
                                                {"session_id", session.string()},
                                                {"packet_id", "4"},
                                                {"payload_bytes", "100"}}));
}

// With the switch off, neither the line for the start nor the lines for each datagram may appear.
TEST_F(AudioStreamerTest, VerboseLinesStayQuietWithoutTheSwitch) {
    verbose.setEnabled(false);
    startAndSettle();
    pushAndWait(3);
    streamer->waitUntilIdle();
    EXPECT_TRUE(lines.raw().empty());
}

TEST_F(AudioStreamerTest, StopPutsRoutingBackAndANewStartNumbersFromOneAgain) {
    startAndSettle();
    pushAndWait(3);
    // Returns before the stop is carried out; routing and the recorder can be checked only after
    // waitUntilIdle.
    streamer->stop();
    (void)recorder->push(buffer());  // whatever arrives now is not sent
    streamer->waitUntilIdle();
    EXPECT_EQ(streamer->state(), State::idle);
    EXPECT_FALSE(recorder->isOpen());
    expectRestored();
    EXPECT_EQ(sender.sent().size(), 3u);

    sender.clear();
    startAndSettle();
    EXPECT_TRUE(routedToCapture());
    pushAndWait(3);
    EXPECT_EQ(sender.packetIDs(), (std::vector<std::uint64_t>{1, 2, 3}));
}

// A stop with no run to end must not issue a single routing change, or it would disturb playback
// that the streamer never touched.
TEST_F(AudioStreamerTest, StopWithoutAudioChangesNothing) {
    streamer->stop();
    streamer->waitUntilIdle();
    EXPECT_TRUE(routing->changes.empty());
    EXPECT_EQ(streamer->state(), State::idle);
}

// A restart storm (quality change, setVideoConfig, monitor selection in
// quick succession): each start waits for the stop before it instead of
// being refused, and audio flows afterwards from exactly one capture.
TEST_F(AudioStreamerTest, AStartRightAfterAStopWaitsForItAndAudioKeepsFlowing) {
    startAndSettle();
    for (int i = 0; i < 5; ++i) {
        streamer->stop();
        streamer->start(session, 1);
    }
    streamer->waitUntilIdle();
    EXPECT_EQ(streamer->state(), State::streaming);
    EXPECT_TRUE(routedToCapture());
    int captureSinks = 0;
    for (const auto& sink : routing->sinkList) captureSinks += sink.name == Mute::captureSinkName;
    EXPECT_EQ(captureSinks, 1);
    pushAndWait(3);
    // The numbering belongs to the run, so the last start of the storm counts from 1 whatever the
    // earlier runs did. Exactly three packets also show that one buffer went through one capture.
    EXPECT_EQ(sender.packetIDs(), (std::vector<std::uint64_t>{1, 2, 3}));

    streamer->stop();
    streamer->waitUntilIdle();
    expectRestored();
}

TEST_F(AudioStreamerTest, AStartOvertakenByAStopNeverOpensCapture) {
    {
        // While the gate is held, no start can get past making its engine, so the stop is certain
        // to overtake both. The scope must close before waitUntilIdle, which would otherwise wait
        // for a start that is blocked on this test's own lock.
        std::lock_guard hold(engineGate);
        streamer->start(session, 1);
        streamer->start(session, 1);
        streamer->stop();
    }
    streamer->waitUntilIdle();
    EXPECT_EQ(recorder->opens(), 0);
    EXPECT_TRUE(routing->changes.empty());
    EXPECT_EQ(streamer->state(), State::idle);
}

TEST_F(AudioStreamerTest, AStartForAVideoSessionThatEndedDoesNothing) {
    videoRunning = false;
    startAndSettle();
    EXPECT_EQ(recorder->opens(), 0);
    videoRunning = true;
    // Video is running again, but for generation 2, so the start with generation 1 below is
    // refused on the generation alone.
    currentGeneration = 2;
    startAndSettle(1);  // asked for by the connection before
    EXPECT_EQ(recorder->opens(), 0);
    EXPECT_TRUE(routing->changes.empty());
    EXPECT_EQ(streamer->state(), State::idle);
}

// No stop is called between the two starts: the second one has to close the first capture itself.
// The sender is not cleared, so the IDs of both runs stand in one list and the restart of the
// numbering shows.
TEST_F(AudioStreamerTest, AStartWhileStreamingEndsTheEarlierRunFirst) {
    startAndSettle();
    pushAndWait(3);
    startAndSettle();
    EXPECT_EQ(recorder->opens(), 2);
    EXPECT_TRUE(routedToCapture());
    pushAndWait(6);
    EXPECT_EQ(sender.packetIDs(), (std::vector<std::uint64_t>{1, 2, 3, 1, 2, 3}));
    streamer->stop();
    streamer->waitUntilIdle();
    expectRestored();
}

// Each case breaks one step of the start, then checks for a warning and untouched sinks, and
// finally that the same streamer can still start. An empty `message` means that only the presence
// of some text is checked.
TEST_F(AudioStreamerTest, CaptureThatCannotStartLeavesRoutingAloneAndVideoGoesOn) {
    struct Case {
        const char* name;
        std::function<void()> breakIt;
        std::string message;
    } cases[] = {
        {"capture",
         [&] {
             recorder->failNextOpen(
                 Platform::AudioServiceError(Platform::AudioServiceError::Kind::connectionFailed, "no sound server"));
         },
         ""},
        {"encoder", [&] { encoders.state->refuseToMake = true; }, "no encoder here"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make();
        c.breakIt();
        startAndSettle();
        EXPECT_EQ(streamer->state(), State::idle);
        EXPECT_FALSE(routing->hasSink(Mute::captureSinkName));
        // Lines pile up over both cases because `lines` outlives make(), so only the last one
        // belongs to the current case.
        const auto unavailable = lines.named("didadivu_real_msquic_audio_stream_unavailable");
        ASSERT_FALSE(unavailable.empty());
        EXPECT_EQ(unavailable.back()["level"], "warning");
        EXPECT_EQ(unavailable.back()["session_id"], session.string());
        EXPECT_FALSE(unavailable.back()["message"].get<std::string>().empty());
        if (!c.message.empty()) {
            EXPECT_EQ(unavailable.back()["message"], c.message);
        }
        // The encoder's refusal lasts until it is taken back, whereas the recorder's failure is
        // used up by a single open.
        encoders.state->refuseToMake = false;

        // The next start works.
        startAndSettle();
        EXPECT_EQ(streamer->state(), State::streaming);
        streamer->stop();
        streamer->waitUntilIdle();
        expectRestored();
    }
}

TEST_F(AudioStreamerTest, WithoutAudioMediaEveryStartReportsAudioUnavailable) {
    // Leaves media and both callbacks at their defaults: a start is then answered with the fixed
    // message and never reaches capture or routing.
    streamer = std::make_unique<DidadivuHost::Media::AudioStreamer>(
        DidadivuHost::Media::AudioStreamer::Dependencies{.sender = sender, .printer = printer});
    startAndSettle();
    EXPECT_EQ(streamer->state(), State::idle);
    const auto unavailable = lines.named("didadivu_real_msquic_audio_stream_unavailable");
    ASSERT_EQ(unavailable.size(), 1u);
    EXPECT_EQ(unavailable[0]["message"], DidadivuHost::Media::AudioStreamer::noAudioMediaMessage);
    streamer->stop();
    streamer->waitUntilIdle();
    EXPECT_TRUE(routing->changes.empty());
}

TEST_F(AudioStreamerTest, ASoundServerThatRefusesTheRoutingStillStreams) {
    // Without the capture sink playback cannot be moved, but that costs only the muting: capture
    // and sending go on and the speakers stay the default.
    routing->failing.insert("loadNullSink");
    startAndSettle();
    EXPECT_EQ(streamer->state(), State::streaming);
    EXPECT_EQ(routing->defaultSink, speakers);
    pushAndWait(3);
    streamer->stop();
    streamer->waitUntilIdle();
    expectRestored();
}

TEST_F(AudioStreamerTest, AFailedEncodeOrSendDropsTheRestOfThatBufferOnly) {
    startAndSettle();
    // One encode call fails before any packet is numbered, so the next buffer still begins with
    // packet 1.
    encoders.state->failures = 1;
    ASSERT_TRUE(recorder->push(buffer()));
    ASSERT_TRUE(encoders.waitForCalls(1));
    pushAndWait(3);
    EXPECT_EQ(sender.packetIDs(), (std::vector<std::uint64_t>{1, 2, 3}));

    // The second packet of the next buffer fails: the third is dropped, and
    // numbering goes on after all three.
    int seen = 0;
    // Packet 4 is sent and packet 5 throws. The hook would let a third call through, so the
    // absence of packet 6 shows that the rest of the buffer was never tried. All three numbers are
    // used up, and the next buffer begins at 7.
    sender.setBeforeSend([&](const DidadivuProtocol::AudioDatagram&) {
        if (++seen == 2) throw std::runtime_error("connection closed");
    });
    ASSERT_TRUE(recorder->push(buffer()));
    ASSERT_TRUE(sender.waitFor(4));
    // The hook refers to the local `seen`, and the failure comes after the fourth datagram, so the
    // work must be finished before the hook is removed.
    streamer->waitUntilIdle();
    sender.setBeforeSend(nullptr);
    pushAndWait(7);
    EXPECT_EQ(sender.packetIDs(), (std::vector<std::uint64_t>{1, 2, 3, 4, 7, 8, 9}));

    const auto failures = lines.named("didadivu_real_msquic_audio_datagram_send_failed");
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[0], (nlohmann::json{{"event", "didadivu_real_msquic_audio_datagram_send_failed"},
                                           {"level", "warning"},
                                           {"message", "encoder refused the buffer"}}));
    EXPECT_EQ(failures[1]["message"], "connection closed");
}

TEST_F(AudioStreamerTest, AFailureAfterTheStopIsNotReportedAndNothingMoreIsSent) {
    startAndSettle();
    // The hook runs inside the streamer's own sending, so stop() must not wait for that work or it
    // would wait for itself. Once the stop is requested, the error counts as part of ending and
    // prints no warning.
    sender.setBeforeSend([&](const DidadivuProtocol::AudioDatagram&) {
        streamer->stop();
        throw std::runtime_error("connection closed");
    });
    ASSERT_TRUE(recorder->push(buffer()));
    ASSERT_TRUE(encoders.waitForCalls(1));
    streamer->waitUntilIdle();
    EXPECT_TRUE(sender.sent().empty());
    EXPECT_TRUE(lines.named("didadivu_real_msquic_audio_datagram_send_failed").empty());
    expectRestored();
}

// Encoding that falls behind keeps at most half a second of captured audio
// waiting; the oldest buffers go, with one warning line per overflow.
TEST_F(AudioStreamerTest, BuffersWaitingForTheEncoderAreBoundedToHalfASecond) {
    startAndSettle();
    encoders.hold();
    ASSERT_TRUE(recorder->push(buffer()));  // taken by the encoder, held there
    ASSERT_TRUE(encoders.waitForCalls(1));
    // Twelve buffers of just under 0.1 s, each handed over before the next.
    for (std::size_t i = 0; i < 12; ++i) {
        // The sizes run from 4800 down to 4789 frames, so each buffer can be recognized later.
        // Five of them fit into 24000 frames, half a second at 48 kHz, and a sixth does not.
        ASSERT_TRUE(recorder->push(buffer(4800 - i)));
        // The handover is asynchronous. Waiting until each buffer is either queued or dropped
        // fixes the order in which the oldest are pushed out.
        ASSERT_TRUE(
            eventually([&] { return streamer->queuedSampleCount() + streamer->droppedSampleCount() == i + 1; }));
    }
    // Twelve buffers came in: the first seven were dropped and the last five wait. The buffer held
    // by the encoder is not part of either count.
    EXPECT_EQ(streamer->queuedSampleCount(), 5u);
    EXPECT_EQ(streamer->droppedSampleCount(), 7u);
    encoders.release();
    ASSERT_TRUE(sender.waitFor(18));
    streamer->waitUntilIdle();
    const auto sent = sender.sent();
    ASSERT_EQ(sent.size(), 18u);  // the held buffer and the newest five
    // The fake encoder writes the buffer's frame count into the payload.
    for (std::size_t k = 0; k < 5; ++k) {
        // The first three packets belong to the held buffer, so index 3 + 3k is the first packet
        // of the k-th survivor. For k = 0 that is the buffer of 4793 frames, whose low byte is
        // 185.
        EXPECT_EQ(sent[3 + 3 * k].payload.front(), static_cast<std::uint8_t>((4800 - 7 - k) & 0xff)) << k;
    }

    const auto dropped = lines.named(DidadivuHost::Media::AudioStreamer::samplesDroppedEvent);
    // Seven drops make one overflow and so one line, printed at the first drop, which is why its
    // total is 1.
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0], (nlohmann::json{{"event", DidadivuHost::Media::AudioStreamer::samplesDroppedEvent},
                                          {"level", "warning"},
                                          {"dropped_total", "1"}}));
}

TEST_F(AudioStreamerTest, StopAndWaitReturnsWithRoutingBack) {
    startAndSettle();
    pushAndWait(3);
    // Needs no waitUntilIdle after it: when it returns true, the sink, the default and the
    // recorder are already back.
    EXPECT_TRUE(streamer->stopAndWait(std::chrono::seconds(5)));
    expectRestored();
    EXPECT_FALSE(recorder->isOpen());
}

TEST_F(AudioStreamerTest, DestroyingTheStreamerWhileStreamingPutsRoutingBack) {
    startAndSettle();
    pushAndWait(3);
    EXPECT_TRUE(routedToCapture());
    streamer.reset();
    expectRestored();
    EXPECT_FALSE(recorder->isOpen());
}

// A client without datagram support asks for audio: every buffer's send
// fails. Behind the session's printer front the failures print a few times
// for the connection and are counted after that.
TEST_F(AudioStreamerTest, SendsThatAlwaysFailCauseABoundedNumberOfLinesBehindTheSessionsPrinter) {
    DidadivuDiagnostics::ConnectionLineSummary summary(printer, nullptr);
    // Must be set before make(), which hands the printer to the streamer only once, when it is
    // built.
    streamerPrinter = &summary.printer();
    make();
    summary.beginConnection(1);
    std::atomic<int> attempts{0};
    sender.setBeforeSend([&attempts](const DidadivuProtocol::AudioDatagram&) {
        ++attempts;
        throw std::runtime_error("the client does not accept QUIC datagrams");
    });
    startAndSettle();
    constexpr int buffers = 300;
    for (int i = 1; i <= buffers; ++i) {
        ASSERT_TRUE(recorder->push(buffer()));
        // The rest of a buffer is dropped after its first failure.
        ASSERT_TRUE(eventually([&] { return attempts.load() >= i; })) << i;
    }
    streamer->waitUntilIdle();
    streamer->stop();
    streamer->waitUntilIdle();
    // Ending the connection brings out the count of the lines held back, which the sum below
    // depends on.
    summary.endConnection(1);

    const auto failures = lines.named("didadivu_real_msquic_audio_datagram_send_failed");
    EXPECT_EQ(failures.size(), std::size_t(DidadivuDiagnostics::RepeatedLineCounter::defaultLinesPerKind));
    std::int64_t counted = 0;
    for (const auto& line : lines.named("didadivu_repeated_lines_suppressed")) {
        if (line["repeated_event"] == "didadivu_real_msquic_audio_datagram_send_failed")
            counted += std::stoll(line["count"].get<std::string>());
    }
    // Nothing may vanish: the failures printed and those only counted must add up to one per
    // buffer, 300 in all.
    EXPECT_EQ(counted + static_cast<std::int64_t>(failures.size()), buffers);
    streamerPrinter = nullptr;
}

}  // namespace
