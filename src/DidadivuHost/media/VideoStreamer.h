#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "DidadivuCapture/CapturedScreenFrame.h"
#include "DidadivuCapture/ScreenCaptureDisplaySelection.h"
#include "DidadivuDiagnostics/CLIVerboseState.h"
#include "DidadivuDiagnostics/EventLinePrinter.h"
#include "DidadivuHost/media/SessionMedia.h"
#include "DidadivuHost/media/TelemetryReportHandling.h"
#include "DidadivuHost/media/VideoClientPort.h"
#include "DidadivuMedia/H264Encoder.h"
#include "DidadivuMedia/VideoEncoderConfig.h"
#include "Support/Clock.h"
#include "Support/SerialQueue.h"
#include "Support/Uuid.h"

namespace DidadivuHost::Media {

// The video stream of the client session: one capture run at a time, the
// encode gate, the serial encoder, the keyframe watch of a change-driven
// capture, the frames sent to the client and the report of a failed start.
// Frames are encoded one at a time on the encode queue behind a gate of two
// pending frames: a frame arriving while two are pending takes the place of
// the newest waiting one. When capture delivers only changes, a keyframe
// that is due while the screen is still (asked for, or the keyframe
// interval passed) is made from the last picture. The keyframe watch that
// does so runs only when something can be due: it is armed for the moment
// the next keyframe falls due (or the screen may count as still), never on
// a fixed beat, so a still screen costs one wake-up per keyframe.
//
// Threads: start() and stopAndWait() run on the session's control queue
// (the session decides there whether a start is still wanted); frames
// arrive on the capture run's thread; encoding, the keyframe watch and
// bit-rate changes run on the encode queue, which the streamer owns; the
// other calls come from any thread.
//
// Locks: `mutex_` guards the stream's fields. It is never held while
// sending, printing, encoding, calling into capture or calling a hook.
class VideoStreamer {
public:
    static constexpr const char* encodeQueueLabel = "didadivu.host-cli.video-encode";
    static constexpr std::int64_t maxPendingEncodes = 2;
    static constexpr std::chrono::seconds lossKeyframeInterval = TelemetryReportHandling::lossKeyframeInterval;
    // How long without frames makes the screen count as still.
    static constexpr std::chrono::milliseconds stillScreenDelay{40};
    static constexpr std::int64_t captureQueueDepth = 3;

    // Texts a failed start reports to the client.
    static constexpr const char* permissionDeniedStartMessage =
        "Mac Screen Recording permission is required. Enable it in System Settings > Privacy & Security > Screen "
        "& System Audio Recording, then restart Didadivu.";
    static constexpr const char* noDisplayStartMessage = "No Mac display is available for capture.";
    static constexpr const char* alreadyRunningStartMessage = "Screen capture is already running.";

    // What the streamer asks of the rest of the session. Called without the
    // streamer's lock.
    struct Hooks {
        // The configuration a new stream is made with.
        std::function<DidadivuMedia::VideoEncoderConfig()> effectiveVideoConfig;
        // The displays a new capture run shows.
        std::function<DidadivuCapture::ScreenCaptureDisplaySelection()> displaySelection;
        // Whether the client wants audio with its video.
        std::function<bool()> audioRequested;
        std::function<void(const Support::Uuid& sessionID)> startAudio;
        std::function<void()> stopAudio;
        // Counts a video frame sent (`wireBytes` with its header); returns
        // the number of datagrams sent so far.
        std::function<std::int64_t(std::int64_t wireBytes)> countSentFrame;
    };

    struct Dependencies {
        VideoClientPort& client;
        DidadivuDiagnostics::CLIVerboseState& verboseState;
        DidadivuDiagnostics::EventLinePrinter& printer;
        SessionMedia media;
        std::shared_ptr<Support::Clock> clock;
        // The session's control queue: a capture run stopped at once is
        // stopped there, behind any start in progress.
        Support::SerialQueue& controlQueue;
        Hooks hooks;
    };

    explicit VideoStreamer(Dependencies dependencies);
    // Stops the encode queue (after shutDown(), nothing is left to wait for).
    ~VideoStreamer();
    VideoStreamer(const VideoStreamer&) = delete;
    VideoStreamer& operator=(const VideoStreamer&) = delete;

    // Starts the stream of `sessionID` (on the control queue). `stillCurrent`
    // is asked, without the streamer's lock, just before the new run is taken
    // on: false (the start was overtaken by a stop meanwhile) leaves the
    // stream as it is. A stop() that comes in between is honoured too: a
    // stream is only taken on when no stop() came in since the start looked.
    // A failed start is reported to the client and stops audio and video.
    void start(const Support::Uuid& sessionID, const std::function<bool()>& stillCurrent);
    // Ends the stream at once; its capture run is stopped on the control
    // queue and its encoder finished on the encode queue.
    void stop();
    // Ends the stream and waits for its capture run to stop (on the control
    // queue).
    void stopAndWait();
    // The session is going away (its control queue has stopped): ends the
    // stream, waits for its capture run and stops the encode queue.
    void shutDown();
    // Waits until the encodes queued so far have run.
    void waitForEncodes();

    // The next frame is a keyframe.
    void requestKeyframe();
    // The client reported heavy loss at `now`: the next frame is a keyframe
    // unless one was asked for loss in the last lossKeyframeInterval.
    void noteHeavyLoss(Support::Clock::TimePoint now);
    // Changes the running encoder's bit rate between two frames. False when
    // no encoder runs; throws when the encoder refuses.
    bool retargetBitrate(std::int64_t bitrateBps);

    bool isStreaming() const;
    // The session of the running stream, if one runs.
    std::optional<Support::Uuid> runningSessionID() const;
    std::int64_t droppedFrameCount() const;

private:
    // The text a failed start reports.
    static std::string startErrorMessage(const std::exception_ptr& error);

    struct TakenStream {
        std::shared_ptr<ScreenCaptureRun> capture;
        std::shared_ptr<DidadivuMedia::H264Encoder> encoder;
    };
    TakenStream takeStreamLocked();
    // Takes the stream out under the lock and stops its frame delivery.
    TakenStream takeStream();
    void finishEncoder(std::shared_ptr<DidadivuMedia::H264Encoder> encoder);
    void handleStartFailure(const std::exception_ptr& error, const Support::Uuid& sessionID);

    void encodeAndSend(const DidadivuCapture::CapturedScreenFrame& frame, const Support::Uuid& sessionID,
                       std::uint64_t streamGeneration);
    // Encodes the waiting frames, oldest first, until none waits (in jobs of
    // at most maxPendingEncodes frames).
    void drainEncodes();
    void encodeStep(const DidadivuCapture::CapturedScreenFrame& frame, const Support::Uuid& sessionID,
                    std::uint64_t streamGeneration);
    // While the stream of `streamGeneration` runs: asks capture for the last
    // picture again when a keyframe is due and the screen is still; arms the
    // next watch otherwise. `token` names the watch job; a later, earlier
    // due job replaces it.
    void watchKeyframes(std::uint64_t streamGeneration, std::uint64_t token);
    // A keyframe watch job to put on the encode queue, once the lock is let go.
    struct KeyframeWatchJob {
        Support::Clock::TimePoint at;
        std::uint64_t streamGeneration = 0;
        std::uint64_t token = 0;
    };
    // Arms the keyframe watch for the moment a keyframe can next be due on a
    // still screen, unless a watch that comes no later is armed already.
    void armKeyframeWatch();
    // The same with the due time computed (keyframeWatchDueLocked): notes the
    // watch and returns the job to schedule, none when nothing is to arm.
    std::optional<KeyframeWatchJob> armKeyframeWatchLocked(std::optional<Support::Clock::TimePoint> at);
    void scheduleKeyframeWatch(const KeyframeWatchJob& job);
    // When the keyframe watch should look next; none when nothing can fall
    // due without another event (a frame, a request) arming it.
    std::optional<Support::Clock::TimePoint> keyframeWatchDueLocked(Support::Clock::TimePoint now) const;
    void sendEncodedFrame(DidadivuMedia::EncodedAccessUnit unit, const Support::Uuid& sessionID);
    void noteFrameFailure(const Support::Uuid& sessionID, const std::string& message, bool forceKeyframe);

    void print(const DidadivuDiagnostics::EventLine& line) { printer_.print(line); }

    VideoClientPort& client_;
    DidadivuDiagnostics::CLIVerboseState& verboseState_;
    DidadivuDiagnostics::EventLinePrinter& printer_;
    const SessionMedia media_;
    const std::shared_ptr<Support::Clock> clock_;
    Support::SerialQueue& controlQueue_;
    const Hooks hooks_;

    // ---- guarded by mutex_ ----
    mutable std::mutex mutex_;
    std::shared_ptr<ScreenCaptureRun> captureEngine_;
    std::shared_ptr<DidadivuMedia::H264Encoder> encoder_;
    bool running_ = false;
    bool forceNextKeyframe_ = true;
    std::optional<Support::Clock::TimePoint> lastLossKeyframeAt_;  // none: the distant past
    // Frames being encoded (at most one) plus frames waiting for the encoder.
    std::int64_t pendingEncodes_ = 0;
    struct WaitingFrame {
        DidadivuCapture::CapturedScreenFrame frame;
        Support::Uuid sessionID;
        std::uint64_t streamGeneration = 0;
    };
    std::deque<WaitingFrame> waitingFrames_;
    bool encodeDrainScheduled_ = false;
    // The keyframe watch of a change-driven stream.
    bool watchesKeyframes_ = false;
    std::optional<Support::Clock::TimePoint> keyframeWatchAt_;  // the armed watch job's time
    std::uint64_t keyframeWatchToken_ = 0;                      // the armed watch job's name
    std::optional<Support::Clock::TimePoint> lastKeyframeSentAt_;
    std::optional<Support::Clock::TimePoint> lastFrameArrivedAt_;
    Support::Clock::Duration keyframeInterval_{};
    std::optional<Support::Uuid> activeSessionID_;
    std::int64_t droppedFrameCount_ = 0;
    // Raised at every start; encodes of an earlier run are dropped.
    std::uint64_t streamGeneration_ = 0;
    // Raised whenever a stream is taken out (every stop): a start that was
    // being prepared meanwhile does not take its run on.
    std::uint64_t stopCount_ = 0;

    // Declared last: stopped first.
    std::unique_ptr<Support::SerialQueue> encodeQueue_;
};

}  // namespace DidadivuHost::Media
