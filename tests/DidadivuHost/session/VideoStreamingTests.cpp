/*
 * Drives a session's video streaming from capture to transport, with fakes at both ends, and
 * checks what goes out when encoding, sending, starting or restarting fails. A test starts
 * streaming with a control message, hands numbered frames to the fake capture, and reads the
 * outcome from the transport's frames and control messages and from the log lines. The session
 * works on after a delivery returns, so tests wait until it is idle before they look. Time comes
 * from a clock the tests move by hand, which makes the keyframe rules repeatable.
 */
#include "SessionTestSupport.h"

#include "DidadivuCapture/ScreenCaptureEngineError.h"
#include "DidadivuMedia/DidadivuMediaError.h"
#include "DidadivuTransport/TransportError.h"

namespace {

using namespace HostTests;
using T = ControlMessageType;
using DidadivuCapture::ScreenCaptureEngineError;

// Adds the two steps nearly every streaming test repeats to the session fixture, which supplies
// the session, the fake media and transport, the clock and the captured log lines.
class VideoStreamingTest : public SessionFixture {
protected:
    // Returns the capture that this start created. A restart creates another one, so a test that
    // restarts has to ask media.latest() again. The expectation does not stop the test: after a
    // failed start the returned pointer may be null.
    std::shared_ptr<Fakes::FakeSessionMedia::Capture> startStreaming() {
        handle(message(T::startVideo));
        auto capture = media.latest();
        EXPECT_TRUE(capture && capture->isRunning());
        return capture;
    }
    // Waiting after each delivery keeps the frames apart, so none is dropped because an earlier
    // one is still being encoded.
    void deliverAndWait(Fakes::FakeSessionMedia::Capture& capture, std::uint64_t frameID) {
        capture.deliver(frameID);
        session->waitUntilIdle();
    }
};

TEST_F(VideoStreamingTest, BeyondTwoPendingTheNewestFrameReplacesTheWaitingOne) {
    auto capture = startStreaming();
    media.setEncoderBlocked(true);
    capture->deliver(1);
    // Frame 1 has to be inside the encoder before the others arrive; otherwise it could itself be
    // the waiting frame that gets replaced.
    ASSERT_TRUE(media.waitForBlockedEncode());
    // Frame 2 takes the one waiting place, then 3, 4 and 5 each push out the frame before them.
    // Frames 2, 3 and 4 are lost, which is the dropped count of 3 below.
    for (std::uint64_t id = 2; id <= 5; ++id) capture->deliver(id);
    media.setEncoderBlocked(false);
    session->waitUntilIdle();

    ASSERT_EQ(transport.frames().size(), 2u);
    EXPECT_EQ(transport.frames()[1].frameID, 5u) << "the newest frame takes the waiting one's place";
    EXPECT_EQ(session->video().droppedFrameCount(), 3);
    const auto dropped = lines.named("didadivu_real_msquic_frame_dropped");
    ASSERT_EQ(dropped.size(), 3u);
    for (std::size_t i = 0; i < dropped.size(); ++i) {
        EXPECT_EQ(dropped[i]["level"], "warning");
        EXPECT_EQ(dropped[i]["reason"], "encode_backlog");
        EXPECT_EQ(dropped[i]["pending"], "2");
        // The total runs on from line to line: 1, 2, 3.
        EXPECT_EQ(dropped[i]["dropped_total"], std::to_string(i + 1));
    }
    // The gate opens again once the backlog is gone.
    deliverAndWait(*capture, 6);
    EXPECT_EQ(transport.frames().size(), 3u);
}

TEST_F(VideoStreamingTest, SendFailureForcesAKeyframeAtMostEveryThreeSeconds) {
    auto capture = startStreaming();
    deliverAndWait(*capture, 1);  // keyframe
    deliverAndWait(*capture, 2);
    // The failure stays in force until it is set to nullptr, so it covers just the frames
    // delivered in between.
    transport.setVideoFailure([] { throw DidadivuTransport::TransportError::msquicUnavailable("stream reset"); });
    deliverAndWait(*capture, 3);
    transport.setVideoFailure(nullptr);
    deliverAndWait(*capture, 4);  // forced keyframe
    transport.setVideoFailure([] { throw DidadivuTransport::TransportError::msquicUnavailable("stream reset"); });
    // Two seconds after the forced keyframe the three-second limit still holds, so the second
    // failure must not force another one.
    clock->advance(std::chrono::seconds(2));
    deliverAndWait(*capture, 5);  // within 3 s: no keyframe forced
    transport.setVideoFailure(nullptr);
    deliverAndWait(*capture, 6);

    const auto frames = transport.frames();
    // Frames 3 and 5 failed, so 1, 2, 4 and 6 remain. Keyframes carry the flags 0xF here and the
    // frames between them 0x6.
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0].flags.rawValue(), 0xF);
    EXPECT_EQ(frames[1].flags.rawValue(), 0x6);
    EXPECT_EQ(frames[2].frameID, 4u);
    EXPECT_EQ(frames[2].flags.rawValue(), 0xF);
    EXPECT_EQ(frames[3].flags.rawValue(), 0x6);
    const auto failed = lines.named("didadivu_real_msquic_video_frame_send_failed");
    ASSERT_EQ(failed.size(), 2u);
    EXPECT_EQ(failed[0]["message"], "msquic unavailable: stream reset");
    // Failed sends do not count as sent: the statistics agree with the four frames that arrived.
    EXPECT_EQ(session->statistics().sentDatagramCount(), 4);
}

TEST_F(VideoStreamingTest, CongestedSendCountsAsDroppedAndForcesAKeyframe) {
    auto capture = startStreaming();
    deliverAndWait(*capture, 1);
    // Congestion has its own exception type and ends up in the dropped-frame count, which a
    // congested send shares with the encode backlog.
    transport.setVideoFailure([] { throw DidadivuHost::Media::VideoSendCongested("congested(\"video\")"); });
    deliverAndWait(*capture, 2);
    deliverAndWait(*capture, 3);
    transport.setVideoFailure(nullptr);
    deliverAndWait(*capture, 4);
    // Frames 2 and 3 were both refused without the clock moving, yet the next frame to get
    // through, frame 4, is still a keyframe.
    EXPECT_EQ(session->video().droppedFrameCount(), 2);
    const auto frames = transport.frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].flags.rawValue(), 0xF);
}

TEST_F(VideoStreamingTest, EncodeFailureLosesTheFrameAndStreamingGoesOn) {
    auto capture = startStreaming();
    deliverAndWait(*capture, 1);
    clock->advance(std::chrono::seconds(10));
    // The error is used up by the next encode: frame 2 is lost, and frame 3 is encoded normally.
    media.failNextEncode(std::make_exception_ptr(DidadivuMedia::DidadivuMediaError::encodeTimedOut()));
    deliverAndWait(*capture, 2);
    deliverAndWait(*capture, 3);
    const auto frames = transport.frames();
    ASSERT_EQ(frames.size(), 2u);
    // The client never got frame 2, so the frame after it has to be a keyframe that needs no
    // earlier picture.
    EXPECT_EQ(frames[1].flags.rawValue(), 0xF);
    EXPECT_TRUE(session->video().isStreaming());
}

TEST_F(VideoStreamingTest, StartFailuresAreReportedToTheClient) {
    // One way for a start to fail. atEncoder chooses whether the error comes from creating the
    // encoder or from starting the capture, and permission marks the case that carries an error
    // code.
    struct Case {
        std::exception_ptr error;
        std::string message;
        bool permission;
        bool atEncoder;
    } cases[] = {
        {std::make_exception_ptr(
             ScreenCaptureEngineError(ScreenCaptureEngineError::Kind::screenRecordingPermissionDenied)),
         DidadivuHost::Media::VideoStreamer::permissionDeniedStartMessage, true, false},
        {std::make_exception_ptr(ScreenCaptureEngineError(ScreenCaptureEngineError::Kind::noDisplayAvailable)),
         "No Mac display is available for capture.", false, false},
        // Any other error reports its own text.
        {std::make_exception_ptr(DidadivuMedia::DidadivuMediaError::encoderCreationFailed(-22)),
         DidadivuMedia::DidadivuMediaError::encoderCreationFailed(-22).what(), false, true},
    };
    for (const auto& c : cases) {
        // Cleared for each case, so that the last control message below belongs to this start and
        // not to the case before.
        transport.clearControl();
        if (c.atEncoder) {
            media.failNextEncoderCreation(c.error);
        } else {
            media.failNextStart(c.error);
        }
        handle(message(T::startVideo));
        EXPECT_FALSE(session->video().isStreaming());
        // Whichever step failed, no capture may be left running.
        EXPECT_EQ(media.runningNow(), 0);
        const auto sent = transport.control();
        ASSERT_EQ(sent.back().type(), T::error);
        EXPECT_EQ(sent.back().fatal(), true);
        const std::string& expected = c.message;
        EXPECT_EQ(sent.back().message(), expected);
        // The message to the client has a code just for the missing permission; the other failures
        // are told apart by their text.
        EXPECT_EQ(sent.back().code().has_value(), c.permission);
        const auto line = lines.named("didadivu_real_msquic_video_stream_start_failed").back();
        EXPECT_EQ(line["message"], expected);
        EXPECT_EQ(line["error_code"], c.permission ? "SCREEN_RECORDING_PERMISSION_DENIED" : "");
    }
    // A later start works again.
    handle(message(T::startVideo));
    EXPECT_TRUE(session->video().isStreaming());
}

TEST_F(VideoStreamingTest, AFailedStartDoesNotVoidTheStartsQueuedBehindIt) {
    media.failNextStart(
        std::make_exception_ptr(ScreenCaptureEngineError(ScreenCaptureEngineError::Kind::noDisplayAvailable)));
    // There is no wait between the two messages, so the second start can already be queued when
    // the first one fails. The failure uses up the injected error and must leave the second start
    // valid.
    receive(message(T::startVideo));
    receive(message(T::startVideo));
    session->waitUntilIdle();
    EXPECT_TRUE(session->video().isStreaming());
    EXPECT_EQ(media.runningNow(), 1);
}

TEST_F(VideoStreamingTest, RestartsRunOneAfterAnotherAndStartWithAKeyframe) {
    auto capture = startStreaming();
    deliverAndWait(*capture, 1);
    // The restarts are asked for with the session ID that the stream's own frames carry.
    const Support::Uuid id = transport.frames()[0].sessionID;
    session->restartVideoStreaming(id);
    session->restartVideoStreaming(id);
    session->waitUntilIdle();
    // One start from startStreaming and one for each restart make 3. The next check proves that
    // each old capture had stopped before its successor ran.
    EXPECT_EQ(media.startsSoFar(), 3);
    EXPECT_LE(media.mostRunningAtOnce(), 1);
    auto restarted = media.latest();
    ASSERT_NE(restarted, capture);
    EXPECT_FALSE(capture->deliver(2));  // the old run no longer delivers
    // Frame numbers begin again at 1 with the new capture, and its first frame is a keyframe.
    deliverAndWait(*restarted, 1);
    EXPECT_EQ(transport.frames().back().flags.rawValue(), 0xF);
}

TEST_F(VideoStreamingTest, ARestartAskedBeforeAStopDoesNothing) {
    startStreaming();
    const Support::Uuid id = Support::Uuid::random();
    session->restartVideoStreaming(id);
    // The stop follows the restart without a wait, so the restart may still be queued. Stopping
    // has to win, or a capture would start again for a session that has ended.
    session->stop(false);
    session->waitUntilIdle();
    EXPECT_FALSE(session->video().isStreaming());
    EXPECT_EQ(media.runningNow(), 0);
}

TEST_F(VideoStreamingTest, AStillScreenGetsItsDueKeyframesFromTheLastPicture) {
    // The fake now behaves like a capture that is silent while the screen stands still, so a due
    // keyframe needs a picture that the session asks for itself.
    media.setDeliversOnlyChanges(true);
    auto capture = startStreaming();
    deliverAndWait(*capture, 1);
    // Waits, moving the clock in small steps, until `count` frames were sent.
    auto sentAfterSteps = [&](std::size_t count) {
        // At most 200 steps of 20 ms move the clock by 4 s, enough for the two-second interval.
        // The short real sleep gives the session's own threads time to notice the new time, and
        // the step limit ends the wait if no frame comes.
        for (int step = 0; step < 200 && transport.frames().size() < count; ++step) {
            clock->advance(std::chrono::milliseconds(20));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            session->waitUntilIdle();
        }
        return transport.frames().size() >= count;
    };

    // Still screen, nothing due: no picture is asked for.
    for (int step = 0; step < 20; ++step) {
        // Twenty steps of 20 ms make 400 ms, well below the keyframe interval, so nothing may fall
        // due here.
        clock->advance(std::chrono::milliseconds(20));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    session->waitUntilIdle();
    EXPECT_EQ(capture->refreshes(), 0);
    EXPECT_EQ(transport.frames().size(), 1u);

    // A client's request.
    handle(message(T::requestKeyframe));
    ASSERT_TRUE(sentAfterSteps(2));
    // The requested picture is numbered like a delivered one, following on from frame 1.
    EXPECT_EQ(transport.frames()[1].frameID, 2u);
    EXPECT_EQ(transport.frames()[1].flags.rawValue(), 0xF);

    // The keyframe interval (2 s by default) passes on a still screen.
    ASSERT_TRUE(sentAfterSteps(3));
    EXPECT_EQ(transport.frames()[2].flags.rawValue(), 0xF);
    // One refresh for the client's request and one for the interval; nothing was asked for in
    // between.
    EXPECT_EQ(capture->refreshes(), 2);
}

// The keyframe watch is armed for the moment a keyframe falls due, not
// checked on a beat: the picture is asked for exactly then, not a moment
// later. The clock moves only by hand, so "exactly" holds to the tick.
TEST_F(VideoStreamingTest, AStillScreenKeyframeIsAskedForExactlyWhenDue) {
    using namespace std::chrono_literals;
    media.setDeliversOnlyChanges(true);
    auto capture = startStreaming();
    deliverAndWait(*capture, 1);  // the first keyframe
    auto settle = [&] {
        // The watch's picture arrives as a frame, whose encode is queued behind the look.
        session->waitUntilIdle();
        session->waitUntilIdle();
    };

    // A request: due at once, but the screen counts as still only a moment
    // after the last frame.
    handle(message(T::requestKeyframe));
    // One nanosecond short of the delay nothing may happen yet; the single nanosecond added below
    // must be enough.
    clock->advance(DidadivuHost::Media::VideoStreamer::stillScreenDelay - 1ns);
    settle();
    EXPECT_EQ(capture->refreshes(), 0) << "asked before the screen could count as still";
    clock->advance(1ns);
    settle();
    EXPECT_EQ(capture->refreshes(), 1);
    ASSERT_EQ(transport.frames().size(), 2u);
    EXPECT_EQ(transport.frames()[1].flags.rawValue(), 0xF);

    // The keyframe interval (2 s by default) from that keyframe, to the tick.
    for (int i = 0; i < 3; ++i) {
        // Each round starts at the moment of the last keyframe, so the next one is due exactly 2 s
        // later. In the first round the refreshes go from 1 to 2 and the frames from 2 to 3.
        clock->advance(2s - 1ns);
        settle();
        EXPECT_EQ(capture->refreshes(), 1 + i) << "asked before the interval passed";
        clock->advance(1ns);
        settle();
        EXPECT_EQ(capture->refreshes(), 2 + i) << "not asked when the interval passed";
        ASSERT_EQ(transport.frames().size(), 3u + i);
        EXPECT_EQ(transport.frames().back().flags.rawValue(), 0xF);
    }
}

TEST_F(VideoStreamingTest, CaptureThatDeliversEveryFrameIsNeverAskedAgain) {
    auto capture = startStreaming();
    deliverAndWait(*capture, 1);
    handle(message(T::requestKeyframe));
    // Ten steps of 300 ms pass 3 s, longer than the keyframe interval. This capture is not set to
    // deliver only changes, so the request waits for its next frame instead of asking for a
    // picture.
    for (int step = 0; step < 10; ++step) {
        clock->advance(std::chrono::milliseconds(300));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    session->waitUntilIdle();
    EXPECT_EQ(capture->refreshes(), 0);
    deliverAndWait(*capture, 2);
    // The request was not forgotten during the wait: the next delivered frame answers it.
    EXPECT_EQ(transport.frames().back().flags.rawValue(), 0xF);
}

// A client that stops reading: every frame fails to go out (the stream
// reset, or the send queue full). The lines about it stay few, and the
// rest is counted for the connection.
TEST_F(VideoStreamingTest, AClientThatStopsReadingCausesABoundedNumberOfLines) {
    // The two kinds of failure are logged under different event names, so the limits are tried on
    // each of them.
    struct Case {
        const char* name;
        std::function<void()> failure;
    };
    const std::vector<Case> cases{
        {"send fails", [] { throw DidadivuTransport::TransportError::msquicUnavailable("stream reset"); }},
        {"send queue full", [] { throw DidadivuHost::Media::VideoSendCongested("congested(\"video\")"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The captured lines pile up over both cases; the loop below starts here to count those of
        // this case alone.
        const std::size_t before = lines.all().size();
        // The rest is counted for each connection, so every case begins with a new one.
        connectNewClient();
        auto capture = startStreaming();
        deliverAndWait(*capture, 1);
        transport.setVideoFailure(c.failure);
        // 299 frames at 33 ms each cover about 9.9 s, and none of them gets through.
        for (std::uint64_t id = 2; id <= 300; ++id) {
            clock->advance(std::chrono::milliseconds(33));
            deliverAndWait(*capture, id);
        }
        transport.setVideoFailure(nullptr);
        std::size_t mediaLines = 0;
        std::size_t counts = 0;
        const auto all = lines.all();
        for (std::size_t i = before; i < all.size(); ++i) {
            const std::string event = all[i].value("event", "");
            // Each comparison adds 1 or 0, so both event names go into the same sum.
            mediaLines += event == "didadivu_real_msquic_video_frame_send_failed" ||
                          event == "didadivu_real_msquic_frame_dropped";
            counts += event == "didadivu_repeated_lines_suppressed";
        }
        // 5 lines of a kind, then a count every 5 s of the 10 s.
        EXPECT_GE(mediaLines, 1u);
        // Two kinds of line with 5 each make at most 10, and two kinds with a count in each 5 s
        // period make at most 4 below.
        EXPECT_LE(mediaLines, 10u);
        EXPECT_GE(counts, 1u);
        EXPECT_LE(counts, 4u);
        // Ends this connection before the next case connects; both flags are false, so the screen
        // is neither locked nor put to sleep.
        handle(message(T::disconnect, {.lockScreen = false, .sleepDisplay = false}));
    }
}

}  // namespace
