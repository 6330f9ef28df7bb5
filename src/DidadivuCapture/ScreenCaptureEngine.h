#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "DidadivuCapture/CapturedScreenFrame.h"
#include "DidadivuCapture/ScreenCaptureEngineConfiguration.h"
#include "DidadivuCapture/ScreenCaptureEngineError.h"
#include "DidadivuCapture/ScreenImageSource.h"
#include "DidadivuCapture/ScreenPixelBufferPool.h"
#include "Platform/DisplaySource.h"
#include "Support/Clock.h"
#include "Support/SerialQueue.h"

namespace DidadivuCapture {

// Delivers one display (or all of them composed into one image) as a series
// of frames of the configured size to one callback.
//
// A chosen display is streamed: a capture thread grabs its rectangle at the
// configured frame interval through shared memory and copies each image once,
// scaled when needed, into a buffer of a small pool. Grabs are due on a grid
// of absolute deadlines (FramePacer). When the stream can tell what changed
// on its display (X DAMAGE), an unchanged display is not read and no frame
// is delivered; a change reads only the rows that hold it, and the frame
// says which rectangles changed since the previous one. When the stream can
// also say when something changed (DAMAGE notifications on its X
// connection), a still screen costs nothing: the capture thread sleeps until
// the server reports a change, then serves it at the next slot of its grid.
// A timer on the frame queue fills every gap of a failing stream: once the
// stream has been neither delivering nor seeing an unchanged screen for 0.3
// seconds, a still image is taken instead; while the stream sleeps on a
// still screen the timer is not armed. "All displays" is streamed the same
// way through one stream per display, composed into the displays' bounding
// box (CompositeScreenStream): a change on one display reads only that
// display, and the composite sleeps while every display is still. Without
// shared memory, and on a screen without any listed display, the timer
// alone serves still images (polling-only mode). Where only reading tells
// whether the screen changed (no DAMAGE, or polling-only mode), an
// unchanged image is not delivered, and a screen unchanged for
// stillLookDelay is read less often (stillLookInterval) until a read finds
// a change. Frames reach the callback in order, one at a time, on
// the serial queue "didadivu.screen-capture.frames", outside every lock; their
// timestamps are wall-clock microseconds since 1970 from the engine's clock,
// taken when the image was read, and never decrease: a stream frame grabbed
// before a still image that already went out is dropped.
//
// To capture another display, build another engine. Destroying the engine
// stops it; it must not be destroyed from inside its own callback.
class ScreenCaptureEngine {
public:
    using FrameHandler = std::function<void(const CapturedScreenFrame&)>;

    static constexpr const char* frameQueueLabel = "didadivu.screen-capture.frames";
    // How long the stream may stay silent before still images fill in.
    static constexpr std::chrono::milliseconds streamSilenceLimit{300};
    // The still-image timer never fires more often than this.
    static constexpr std::int64_t maximumFallbackRate = 120;
    // Where only reading the screen tells whether it changed (a stream
    // without X DAMAGE, polling-only mode), a screen found unchanged for
    // stillLookDelay is read once every stillLookInterval (on a slot of the
    // frame grid) instead of at every slot, until a read finds a change.
    static constexpr std::chrono::milliseconds stillLookDelay{500};
    static constexpr std::chrono::milliseconds stillLookInterval{250};

    // Reads the X display named by $DISPLAY, opened at start().
    explicit ScreenCaptureEngine(ScreenCaptureEngineConfiguration configuration);
    ScreenCaptureEngine(ScreenCaptureEngineConfiguration configuration,
                        std::shared_ptr<Platform::DisplaySource> displaySource,
                        std::shared_ptr<ScreenImageSource> imageSource,
                        std::shared_ptr<Support::Clock> clock = Support::SystemClock::shared());
    ~ScreenCaptureEngine();
    ScreenCaptureEngine(const ScreenCaptureEngine&) = delete;
    ScreenCaptureEngine& operator=(const ScreenCaptureEngine&) = delete;

    // The frame callback; set it before start().
    void setOnFrame(FrameHandler handler);

    const ScreenCaptureEngineConfiguration& configuration() const { return configuration_; }

    // True while a stream is held; polling-only mode reports false.
    bool isRunning() const;

    // The display being captured; none for all displays and when stopped.
    std::optional<std::uint32_t> displayID() const;

    // Frames skipped because every pool buffer was still held by the
    // consumer (it is behind), since the engine was built.
    std::uint64_t droppedFrameCount() const { return droppedFrames_.load(); }

    // Grab slots of the current stream that were skipped because the grab
    // before them finished too late.
    std::uint64_t missedSlotCount() const { return missedSlots_.load(); }

    // Delivers the last frame's picture again as a new frame (new number,
    // current time, nothing changed since the last frame), for example for a
    // keyframe while the screen is still. Does nothing before the first
    // frame or when stopped.
    void refresh();

    // Throws ScreenCaptureEngineError: screenRecordingPermissionDenied when
    // the screen cannot be read, noDisplayAvailable when polling-only mode
    // gets no first image, alreadyRunning when a stream is held.
    void start();

    // Stops the stream and the timer; frames not yet delivered are dropped.
    // Returns at once when idle. Never throws.
    void stop() noexcept;

private:
    struct StreamState;
    using Clock = Support::Clock;

    void openDefaultSources();
    std::vector<Platform::DisplayInfo> sortedDisplays();
    void startPollingOnly(std::optional<std::uint32_t> displayID);
    // A stream over every display (one per display, composed); null when
    // one of them cannot be streamed.
    std::unique_ptr<ScreenStream> openComposite(const std::vector<Platform::DisplayInfo>& displays);
    void startStream(std::unique_ptr<ScreenStream> grabber, std::optional<std::uint32_t> displayID);
    void startTimer();
    void scheduleTimer(std::uint64_t generation, Clock::TimePoint deadline);
    void timerEvent(std::uint64_t generation, Clock::TimePoint deadline);
    void streamTick(const std::shared_ptr<StreamState>& state);
    // Sleeps on the stream queue until the screen changes or stop() wakes
    // it, then schedules the next tick on the stream's grid.
    // The stream counts as waiting for a change (the fill-in timer stands
    // back), and stops counting so, arming the timer again; false once the
    // stream was taken out.
    bool enterWaiting(const std::shared_ptr<StreamState>& state);
    // While the screen is still: writes the stream's current image into
    // every pool buffer that was never written, once per stream, so that
    // the first changes after a still spell do not pay for fresh memory
    // (a first write faults in every page: 150 ms for 1920x1080 measured in
    // a virtual machine) or for a whole copy.
    void warmPool(StreamState& state);
    bool leaveWaiting(const std::shared_ptr<StreamState>& state);
    void waitForChange(const std::shared_ptr<StreamState>& state);
    void deliverStreamFrame(const std::shared_ptr<StreamState>& state, std::shared_ptr<ScreenPixelBuffer> buffer,
                            std::uint64_t timestampUs, bool relative, std::vector<DidadivuMedia::PixelRect> changed);
    void repeatLastFrame();
    void resetFrameChainLocked();
    // A still image of `displayID` (or of the whole screen / all displays),
    // copied into a pool buffer; null when none could be made.
    std::shared_ptr<ScreenPixelBuffer> stillImage(std::optional<std::uint32_t> displayID);
    std::shared_ptr<ScreenPixelBuffer> composite();
    // A pool buffer with its content tag cleared; `previousTag` receives the
    // tag it had.
    std::shared_ptr<ScreenPixelBuffer> acquireBuffer(std::uint64_t* previousTag = nullptr);
    std::int32_t bufferWidth() const { return pool_.width(); }
    std::int32_t bufferHeight() const { return pool_.height(); }
    Clock::Duration streamInterval() const;
    Clock::Duration timerInterval() const;

    const ScreenCaptureEngineConfiguration configuration_;
    const std::shared_ptr<Clock> clock_;
    const bool ownsDefaultSources_;
    ScreenPixelBufferPool pool_;
    std::atomic<std::uint64_t> droppedFrames_{0};
    std::atomic<std::uint64_t> missedSlots_{0};
    // Names stream images in pool buffers; used only on the stream queue.
    std::uint64_t nextContentTag_ = 1;

    // Serializes start() and stop(); held while they talk to the sources,
    // never while the callback runs.
    std::mutex controlMutex_;
    std::shared_ptr<Platform::DisplaySource> displaySource_;
    std::shared_ptr<ScreenImageSource> imageSource_;

    mutable std::mutex mutex_;
    FrameHandler onFrame_;
    std::shared_ptr<StreamState> stream_;
    std::uint64_t timerGeneration_ = 0;
    // A still-image timer job of the current generation is pending.
    bool timerArmed_ = false;
    // The stream sleeps until the screen changes (it is healthy, the screen
    // is still): the timer has no gap to fill and is not re-armed.
    bool streamWaiting_ = false;
    std::optional<std::uint32_t> displayID_;
    bool fallbackOnlyRunning_ = false;
    // Polling-only mode: since when its images have been unchanged.
    std::optional<Clock::TimePoint> pollingStillSince_;
    std::optional<Clock::TimePoint> lastStreamFrameAt_;
    std::uint64_t nextFrameID_ = 1;
    // Timestamp of the newest frame handed out; frames never go back in time.
    std::uint64_t lastTimestampUs_ = 0;
    // The last stream frame handed out while no other frame followed it
    // (0: none); the next stream frame's changes are relative to it.
    std::uint64_t lastStreamFrameID_ = 0;
    // The newest frame handed out, kept for refresh().
    std::shared_ptr<ScreenPixelBuffer> lastFrame_;
    std::uint64_t lastFrameID_ = 0;

    // Declared last: destroyed first, so no job outlives the members above.
    std::unique_ptr<Support::SerialQueue> streamQueue_;
    std::unique_ptr<Support::SerialQueue> sampleQueue_;
};

}  // namespace DidadivuCapture
