/*
 * Drives a host session with control messages and checks what comes out: control answers and video
 * frames recorded by the transport, captures and encoder configurations recorded by the media
 * fake, and parsed log lines. Tests that use receive() or deliver a frame call waitUntilIdle()
 * before they check, because the work runs behind the call; those that use handle() check straight
 * after it. The recordings pile up over a test, so the checks index past earlier entries, take the
 * last one, or clear the control list first. Time moves only by the hand-moved clock.
 */
#include "SessionTestSupport.h"

#include "DidadivuCapture/ScreenCaptureEngineError.h"
#include "DidadivuHost/session/DelayedDisconnectController.h"
#include "DidadivuMedia/EncodableCodecCache.h"
#include "DidadivuTransport/TransportError.h"

namespace {

using namespace HostTests;
using T = ControlMessageType;

// A fixed ID that answers and frames can be compared with. The parse result is dereferenced
// unchecked, so the text must stay a valid UUID.
Support::Uuid sessionUuid() { return *Support::Uuid::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF"); }

class SessionTest : public SessionFixture {
protected:
    // The transport reports that the client closed the served connection;
    // its handling, due after the delay, has run when this returns.
    void closeByPeer() {
        // The report names the generation of the connection served now. Handling is put off by the
        // delay, so the clock has to reach it first, and the work that this releases is then
        // waited for.
        session->handleConnectionShutdown("peer_shutdown", session->connection().generation());
        clock->advance(DidadivuHost::Session::DelayedDisconnectController::peerShutdownDelay);
        session->waitUntilIdle();
    }
};

TEST_F(SessionTest, HelloIsAnsweredWithVideoAudioAndMonitorsInOrderEveryTime) {
    handle(message(T::hello, {.sessionID = sessionUuid()}));
    const std::vector<T> expected{T::videoConfig, T::audioConfig, T::monitorList};
    EXPECT_EQ(transport.controlTypes(), expected);
    const auto sent = transport.control();
    // The answer carries the ID that came with the HELLO, so the client can match the two.
    EXPECT_EQ(sent[0].sessionID(), sessionUuid());
    EXPECT_EQ(sent[0].defaultWidth(), 1280);
    EXPECT_EQ(sent[0].defaultHeight(), 720);
    EXPECT_EQ(sent[0].codec(), "h264");
    EXPECT_EQ(sent[1].codec(), "aac");
    EXPECT_EQ(sent[1].sampleRate(), 48000u);
    EXPECT_EQ(sent[1].channelCount(), 2);
    // Right after the reset nothing is selected yet; the default follows.
    for (const auto& monitor : *sent[2].monitors()) EXPECT_FALSE(monitor.selected);

    // Sent by hand, this list becomes the fourth control message, index 3. It shows the default
    // selection that the list inside the HELLO answer did not have yet.
    session->monitors().sendMonitorList();
    EXPECT_TRUE(transport.control()[3].monitors()->front().selected);

    // A second HELLO resets the choice and answers the same way.
    transport.clearControl();
    handle(message(T::hello));
    EXPECT_EQ(transport.controlTypes(), expected);
    EXPECT_FALSE(transport.control()[2].monitors()->front().selected);
}

TEST_F(SessionTest, HelloPushesTheClipboardBeforeTheMonitorListEveryTime) {
    clipboard->copy("copied text");
    // The text stays the same in both rounds, so the second push shows that a HELLO sends the
    // clipboard again even when nothing has changed. The value sits at index 2, ahead of the
    // monitor list.
    for (int round = 0; round < 2; ++round) {
        transport.clearControl();
        handle(message(T::hello));
        EXPECT_EQ(transport.controlTypes(),
                  (std::vector<T>{T::videoConfig, T::audioConfig, T::clipboardValue, T::monitorList}))
            << "round " << round;
        EXPECT_EQ(transport.control()[2].clipboardText(), "copied text");
    }
    const auto sent = lines.named("didadivu_real_msquic_clipboard_value_sent");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["reason"], "initial");
    // "copied text" is 11 bytes, and the log line gives the count as text.
    EXPECT_EQ(sent[0]["byte_count"], "11");

    // START_VIDEO right after finds the push running: no second value.
    transport.clearControl();
    handle(message(T::startVideo));
    for (const auto type : transport.controlTypes()) EXPECT_NE(type, T::clipboardValue);
}

TEST_F(SessionTest, AClientHeldAtTheGateGetsNoClipboard) {
    makeSession(/*requirePairingApproval=*/true);
    connectNewClient();
    clipboard->copy("secret");
    handle(message(T::hello));
    // The three usual answers still go out, so a client can say HELLO before it is approved; what
    // is held back is the clipboard value, which is the host user's data.
    EXPECT_EQ(transport.controlTypes(), (std::vector<T>{T::videoConfig, T::audioConfig, T::monitorList}));
}

TEST_F(SessionTest, StartVideoStraightAfterHelloStreams) {
    // Both are handled before the HELLO's work has run.
    receive(message(T::hello));
    receive(message(T::startVideo, {.sessionID = sessionUuid()}));
    session->waitUntilIdle();

    ASSERT_TRUE(session->video().isStreaming());
    EXPECT_EQ(media.runningNow(), 1);
    // START_VIDEO sends the same three messages again instead of relying on those from the HELLO,
    // so a start that overtakes the HELLO's work still gives the client a full configuration.
    const std::vector<T> expected{T::videoConfig, T::audioConfig, T::monitorList,
                                  T::videoConfig, T::audioConfig, T::monitorList};
    EXPECT_EQ(transport.controlTypes(), expected);

    auto capture = media.latest();
    ASSERT_TRUE(capture->deliver(1));
    // Waiting between the two deliveries lets the first frame be sent before the second arrives,
    // so both are counted and their order is fixed.
    session->waitUntilIdle();
    ASSERT_TRUE(capture->deliver(2));
    session->waitUntilIdle();
    const auto frames = transport.frames();
    ASSERT_EQ(frames.size(), 2u);
    // In these tests 0xF is what the first frame of a stream or the first after a keyframe request
    // carries, and 0x6 what an ordinary later frame carries.
    EXPECT_EQ(frames[0].flags.rawValue(), 0xF);
    EXPECT_EQ(frames[1].flags.rawValue(), 0x6);
    EXPECT_EQ(frames[0].sessionID, sessionUuid());
    EXPECT_EQ(session->statistics().sentDatagramCount(), 2);
}

TEST_F(SessionTest, StartVideoWithoutSessionIDUsesOneNewIDThroughout) {
    handle(message(T::startVideo));
    const auto sent = transport.control();
    ASSERT_GE(sent.size(), 2u);
    // Without an ID from the client the host makes one. It must be the same in the configuration
    // messages and in the frame, or the client could not tell that they belong together.
    ASSERT_TRUE(sent[0].sessionID());
    EXPECT_EQ(sent[1].sessionID(), sent[0].sessionID());
    media.latest()->deliver(1);
    session->waitUntilIdle();
    ASSERT_EQ(transport.frames().size(), 1u);
    EXPECT_EQ(transport.frames()[0].sessionID, *sent[0].sessionID());
}

TEST_F(SessionTest, StartWhileStreamingResendsConfigurationAndKeepsCapture) {
    handle(message(T::startVideo, {.sessionID = sessionUuid()}));
    handle(message(T::startVideo, {.sessionID = sessionUuid()}));
    // The second start reuses the running capture, yet its three configuration messages go out
    // again: 3 + 3 = 6.
    EXPECT_EQ(media.capturesMade(), 1u);
    EXPECT_EQ(transport.controlTypes().size(), 6u);
    EXPECT_EQ(lines.named("didadivu_real_msquic_video_stream_already_running").size(), 1u);
}

TEST_F(SessionTest, StopThenStartBeginsWithAKeyframeAgain) {
    handle(message(T::startVideo));
    media.latest()->deliver(1);
    session->waitUntilIdle();
    handle(message(T::stopVideo));
    EXPECT_FALSE(session->video().isStreaming());
    EXPECT_EQ(media.runningNow(), 0);
    handle(message(T::startVideo));
    media.latest()->deliver(1);
    session->waitUntilIdle();
    const auto frames = transport.frames();
    ASSERT_EQ(frames.size(), 2u);
    // The frame list spans both streams, so index 1 is the first frame after the restart. It has
    // to be a keyframe because a new stream has no earlier frame to build on.
    EXPECT_EQ(frames[1].flags.rawValue(), 0xF);
}

TEST_F(SessionTest, BurstsOfStartStopAndMonitorSelectNeverRunTwoCaptures) {
    displays->setDisplays(
        {Fakes::fakeDisplay(100, {0, 0, 1920, 1080}, true), Fakes::fakeDisplay(200, {1920, 0, 1920, 1080})});
    const char* monitors[] = {"ALL", "100", "200"};
    // The messages are queued without waiting, so starts, switches and stops overlap. The monitor
    // changes with a period of 3, stops come every 4 rounds and HELLOs every 7; together they
    // repeat after 84 rounds, so the 60 rounds here hold no repeated cycle.
    for (int round = 0; round < 60; ++round) {
        receive(message(T::startVideo));
        receive(message(T::monitorSelect, {.monitorID = std::string(monitors[round % 3])}));
        if (round % 4 == 3) receive(message(T::stopVideo));
        if (round % 7 == 0) receive(message(T::hello));
    }
    // The burst can end in different states, so a last start and a switch to display 200 fix the
    // one that is checked below.
    receive(message(T::startVideo));
    receive(message(T::monitorSelect, {.monitorID = std::string("200")}));
    session->waitUntilIdle();
    // The highest number running at once is what reveals an overlap; the count at the end would
    // still be 1 if two captures had run side by side for a moment.
    EXPECT_LE(media.mostRunningAtOnce(), 1);
    EXPECT_TRUE(session->video().isStreaming());
    EXPECT_EQ(media.runningNow(), 1);
    auto capture = media.latest();
    ASSERT_TRUE(capture->isRunning());
    EXPECT_EQ(capture->configuration().displaySelection, DidadivuCapture::ScreenCaptureDisplaySelection::single(200));

    handle(message(T::stopVideo));
    EXPECT_EQ(media.runningNow(), 0);
}

TEST_F(SessionTest, RequestKeyframeForcesTheNextFrame) {
    handle(message(T::startVideo));
    auto capture = media.latest();
    capture->deliver(1);
    session->waitUntilIdle();
    capture->deliver(2);
    session->waitUntilIdle();
    handle(message(T::requestKeyframe, {.sessionID = sessionUuid()}));
    capture->deliver(3);
    session->waitUntilIdle();
    const auto frames = transport.frames();
    ASSERT_EQ(frames.size(), 3u);
    // The second frame is the control sample: without a request the stream goes on with 0x6, so
    // the 0xF on the third frame comes from the request.
    EXPECT_EQ(frames[1].flags.rawValue(), 0x6);
    EXPECT_EQ(frames[2].flags.rawValue(), 0xF);
    const auto requested = lines.named("didadivu_real_msquic_keyframe_requested");
    ASSERT_EQ(requested.size(), 1u);
    EXPECT_EQ(requested[0]["session_id"], sessionUuid().string());
}

TEST_F(SessionTest, ClientConfigurationChangesTheNextStartOnly) {
    handle(message(T::videoConfig, {.defaultWidth = 1920,
                                    .defaultHeight = 1080,
                                    .defaultFPS = 60,
                                    .targetBitrateBps = 8'000'000,
                                    .codec = std::string("H265")}));
    // The numbers are taken although the codec text is not understood: "H265" is not a known name,
    // so width 1920 and 60 frames per second apply while the codec stays h264.
    const auto effective = session->videoConfig().effective();
    EXPECT_EQ(effective.width, 1920);
    EXPECT_EQ(effective.framesPerSecond, 60);
    EXPECT_EQ(effective.codec, DidadivuMedia::VideoCodec::h264);  // unknown codec text keeps the codec
    EXPECT_EQ(lines.named("didadivu_real_msquic_video_config_applied").size(), 1u);
}

// The client asks for HEVC in each case, and the probe's outcome decides what it gets. The codec
// must then agree in the messages to the client, the log lines, the statistics and the encoder
// configuration; a client told a different codec would set up the wrong decoder.
TEST_F(SessionTest, TheCodecToldIsTheCodecTheEncoderIsMadeWith) {
    using DidadivuMedia::HevcProbeOutcome;
    struct Case {
        const char* name;
        HevcProbeOutcome outcome;
        DidadivuMedia::VideoCodec codec;
    };
    const std::vector<Case> cases = {
        {"no device", HevcProbeOutcome::noDevice, DidadivuMedia::VideoCodec::h264},
        {"device without HEVC", HevcProbeOutcome::deviceWithoutHevc, DidadivuMedia::VideoCodec::h264},
        {"HEVC encoder opens", HevcProbeOutcome::encoderOpens, DidadivuMedia::VideoCodec::hevc},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string told(DidadivuMedia::rawValue(c.codec));
        std::mutex probedMutex;
        std::vector<std::pair<int, int>> probed;
        // The cache calls the probe through references to this round's mutex, list and case. The
        // lock is there because the probe may be called from the session's own thread while the
        // test reads the list.
        auto codecs =
            std::make_shared<DidadivuMedia::EncodableCodecCache>([&](const DidadivuMedia::VideoEncoderConfig& config) {
                std::lock_guard lock(probedMutex);
                probed.emplace_back(config.width, config.height);
                return c.outcome;
            });
        // Installed before the session is made, so the new session works with this round's probe
        // from its first question on. The lambda shares ownership of the cache and keeps it alive.
        media.setEncodableCodec(
            [codecs](const DidadivuMedia::VideoEncoderConfig& config) { return codecs->encodableCodec(config); });
        makeSession();
        transport.clearControl();
        connectNewClient();

        session->videoConfig().applyCommand("hevc", 1920, 1080, 30, 4'000'000);
        handle(message(T::hello, {.sessionID = sessionUuid()}));
        handle(message(T::startVideo, {.sessionID = sessionUuid()}));
        session->statistics().emit();

        std::vector<std::string> sentCodecs;
        for (const auto& m : transport.control()) {
            if (m.type() == T::videoConfig) sentCodecs.push_back(m.codec().value_or(""));
        }
        // One from the HELLO and one from START_VIDEO, so both answers are compared.
        ASSERT_GE(sentCodecs.size(), 2u);
        for (const auto& codec : sentCodecs) EXPECT_EQ(codec, told);
        const auto changed = lines.named("didadivu_video_config_changed");
        ASSERT_FALSE(changed.empty());
        // The last entry is read because lines from earlier rounds may still be in the list.
        EXPECT_EQ(changed.back().value("codec", ""), told);
        const auto stats = lines.named("didadivu_stats");
        ASSERT_FALSE(stats.empty());
        EXPECT_EQ(stats.back()["quality"]["codec"], told);
        ASSERT_FALSE(media.encoderConfigs().empty());
        const auto encoder = media.encoderConfigs().back();
        EXPECT_EQ(encoder.codec, c.codec);
        // The encoder was tried once, at the size the encoder is made with.
        {
            std::lock_guard lock(probedMutex);
            // The codec is needed for both answers, the statistics and the encoder, but a single
            // entry is expected: later questions are answered from the cache.
            EXPECT_EQ(probed, (std::vector<std::pair<int, int>>{{encoder.width, encoder.height}}));
        }
        session->stop(true);
        session->waitUntilIdle();
        session.reset();  // before the probe's captures go
    }
}

TEST_F(SessionTest, StartVideoFieldsOutsideTheAcceptedRangesAreNotApplied) {
    struct Case {
        std::uint16_t width, height, fps;
        // A bad field makes the set as a whole fail. In the second row the height of 5000 also
        // keeps the width of 1920 from applying, so the encoder is made with 1280; in the third,
        // 500 frames per second leaves 30 in force.
        std::uint32_t bitrate;
    } cases[] = {{60000, 1080, 30, 1000}, {1920, 5000, 30, 1000}, {1920, 1080, 500, 1000}, {1, 1080, 30, 1000}};
    for (const auto& c : cases) {
        receive(message(
            T::startVideo,
            {.defaultWidth = c.width, .defaultHeight = c.height, .defaultFPS = c.fps, .targetBitrateBps = c.bitrate}));
        session->waitUntilIdle();
        EXPECT_EQ(media.encoderConfigs().back().width, 1280) << c.width;
        EXPECT_EQ(media.encoderConfigs().back().framesPerSecond, 30) << c.fps;
        // Without the stop the next START_VIDEO would find the stream running and just resend its
        // configuration, so the last encoder configuration would still be the previous row's.
        handle(message(T::stopVideo));
    }
    // A partial set of fields changes nothing either, but its wishes apply.
    handle(message(T::startVideo, {.defaultWidth = 1920, .audioEnabled = true}));
    EXPECT_EQ(media.encoderConfigs().back().width, 1280);
    EXPECT_EQ(lines.named("didadivu_real_msquic_audio_preference_changed").size(), 1u);
}

TEST_F(SessionTest, AdmissionGateLetsOnlyHelloPairingPingAndDisconnectThrough) {
    makeSession(/*requirePairingApproval=*/true);
    connectNewClient();
    handle(message(T::startVideo));
    handle(message(T::monitorSelect, {.monitorID = std::string("ALL")}));
    EXPECT_TRUE(transport.control().empty());
    EXPECT_FALSE(session->video().isStreaming());
    // Input has its own check beside the message filter, asked per connection generation, and it
    // refuses the current one until the client is let in.
    EXPECT_FALSE(session->shouldInjectInput(session->connection().generation()));
    handle(message(T::hello));
    EXPECT_EQ(transport.controlTypes().size(), 3u);
    // Messages stopped at the gate count too: START_VIDEO, MONITOR_SELECT and HELLO make 3.
    EXPECT_EQ(session->statistics().controlMessagesHandled(), 3);
}

TEST_F(SessionTest, DisconnectLocksAndSleepsOncePerConnection) {
    handle(message(T::startVideo));
    // Quotes and a line feed in the reason would break a log line written without escaping; both
    // lines have to give the same text back after parsing.
    handle(message(T::disconnect, {.sessionID = sessionUuid(), .reason = std::string("bye \"now\"\n")}));
    EXPECT_FALSE(session->video().isStreaming());
    EXPECT_EQ(locks, 1);
    EXPECT_EQ(sleeps, std::vector<bool>{true});
    const auto plain = lines.named("didadivu_real_msquic_client_disconnected");
    const auto raw = lines.named("didadivu_client_disconnected");
    ASSERT_EQ(plain.size(), 1u);
    ASSERT_EQ(raw.size(), 1u);
    EXPECT_EQ(plain[0]["reason"], "bye \"now\"\n");
    EXPECT_EQ(raw[0]["reason"], "bye \"now\"\n");
    EXPECT_EQ(raw[0]["session_id"], sessionUuid().string());

    // The connection's shutdown afterwards only repeats the clean-up.
    closeByPeer();
    EXPECT_EQ(locks, 1);
    EXPECT_EQ(sleeps.size(), 1u);

    // A new connection whose client never said a word (no gate: nothing let
    // it in) leaves without locking; one that spoke may lock again.
    connectNewClient();
    closeByPeer();
    EXPECT_EQ(locks, 1);
    connectNewClient();
    // A PING is enough to count as having spoken, so this connection's end raises the count from 1
    // to 2.
    handle(message(T::ping));
    closeByPeer();
    EXPECT_EQ(locks, 2);
}

TEST_F(SessionTest, AClientHeldAtTheGateNeverLocksTheScreen) {
    makeSession(/*requirePairingApproval=*/true);
    connectNewClient();
    // Neither an explicit DISCONNECT nor the connection's end may lock here; otherwise an
    // unapproved client could lock the host's screen at will.
    handle(message(T::disconnect));
    closeByPeer();
    EXPECT_EQ(locks, 0);
    EXPECT_TRUE(sleeps.empty());
}

TEST_F(SessionTest, DisconnectWishesDecideLockAndSleep) {
    handle(message(T::disconnect, {.lockScreen = false, .sleepDisplay = false}));
    EXPECT_EQ(locks, 0);
    EXPECT_TRUE(sleeps.empty());

    // Lock and sleep are done once per connection, so the second half needs a new one to be able
    // to act at all.
    connectNewClient();
    handle(message(T::videoConfig, {.defaultWidth = 1280,
                                    .defaultHeight = 720,
                                    .defaultFPS = 30,
                                    .targetBitrateBps = 4'000'000,
                                    .lockScreen = false}));
    handle(message(T::disconnect));
    EXPECT_EQ(locks, 0);
    EXPECT_EQ(sleeps, std::vector<bool>{false});
}

TEST_F(SessionTest, ClientOnlyMessagesAreCountedAndIgnored) {
    handle(message(T::pong));
    handle(message(T::fileOperationResult, {.requestID = sessionUuid(), .transferStatus = std::string("ok")}));
    handle(message(T::inputEvent, {.sessionID = sessionUuid(),
                                   .timestampUs = 1,
                                   .eventType = DidadivuProtocol::InputEventType::mouseMove,
                                   .x = 0.5,
                                   .y = 0.5}));
    EXPECT_TRUE(transport.control().empty());
    // Ignored messages still raise the counter, so it shows what was received rather than what had
    // an effect.
    EXPECT_EQ(session->statistics().controlMessagesHandled(), 3);
}

TEST_F(SessionTest, PrivacyAndAudioWishesPrintOnlyOnChange) {
    // The client's VIDEO_CONFIG carries its wishes with the configuration.
    for (int i = 0; i < 2; ++i) {
        handle(message(T::videoConfig, {.defaultWidth = 1280,
                                        .defaultHeight = 720,
                                        .defaultFPS = 30,
                                        .targetBitrateBps = 4'000'000,
                                        .privacyEnabled = false}));
    }
    handle(message(T::videoConfig, {.defaultWidth = 1280,
                                    .defaultHeight = 720,
                                    .defaultFPS = 30,
                                    .targetBitrateBps = 4'000'000,
                                    .audioEnabled = false}));
    const auto privacy = lines.named("didadivu_privacy_mode_requested");
    // Two equal wishes give one line. The first prints although it is false, since no privacy wish
    // was known before; audio starts out as off, so asking for false there is no change and prints
    // nothing.
    ASSERT_EQ(privacy.size(), 1u);
    EXPECT_EQ(privacy[0]["enabled"], "false");
    EXPECT_TRUE(lines.named("didadivu_real_msquic_audio_preference_changed").empty());
}

}  // namespace
