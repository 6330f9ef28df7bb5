/*
 * Builds a SessionMedia whose factories create in-memory capture runs and encoders that report to
 * one FakeSessionMedia. The session gets a CaptureHandle, while the Capture behind it is also kept
 * in a list, so a test can fetch it with latest() and push frames through the handler the session
 * installed. Encoders block, fail and count through the same owner. Captures and encoders hold a
 * plain reference to that owner, and the factories capture this, so the FakeSessionMedia must
 * outlive everything made from it.
 */
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "DidadivuHost/media/SessionMedia.h"

namespace Fakes {

// Capture runs and encoders for the session's video pipeline. Tests deliver
// frames by hand, count how many runs are started at the same time, block
// the encoder and make starts or encodes fail. A run may act as capture that
// delivers only changes: then refresh() delivers the next frame number.
class FakeSessionMedia {
public:
    struct Run;

    class Capture {
    public:
        using FrameHandler = DidadivuHost::Media::ScreenCaptureRun::FrameHandler;

        Capture(FakeSessionMedia& owner, DidadivuCapture::ScreenCaptureEngineConfiguration configuration)
            : owner_(owner), configuration_(std::move(configuration)) {}

        void setOnFrame(FrameHandler handler) {
            std::lock_guard lock(mutex_);
            handler_ = std::move(handler);
        }
        void start() {
            // Thrown before running_ is set, so a failed start leaves the run stopped and out of
            // the start counts.
            if (auto failure = owner_.takeStartFailure()) std::rethrow_exception(failure);
            {
                std::lock_guard lock(mutex_);
                running_ = true;
            }
            owner_.noteStarted();
        }
        void stop() noexcept {
            bool wasRunning = false;
            {
                std::lock_guard lock(mutex_);
                // The old value decides whether the owner is told: a repeated stop, or one before
                // start(), does not lower its running count.
                wasRunning = running_;
                running_ = false;
            }
            if (wasRunning) owner_.noteStopped();
        }
        // Hands one frame to the handler, as the capture queue would.
        bool deliver(std::uint64_t frameID) {
            FrameHandler handler;
            {
                std::lock_guard lock(mutex_);
                if (!running_) return false;
                // Copied out so that the handler is called without the lock and may call stop(),
                // setOnFrame() or refresh() on this same run.
                handler = handler_;
            }
            if (!handler) return false;
            DidadivuCapture::CapturedScreenFrame frame;
            frame.frameID = frameID;
            // One millisecond per frame number: frame 5 is stamped 5000 us.
            frame.timestampUs = 1000 * frameID;
            // The buffer is 16 by 16 whatever the configuration asks for.
            frame.pixelBuffer = std::make_shared<DidadivuCapture::ScreenPixelBuffer>(16, 16);
            {
                std::lock_guard lock(mutex_);
                // Keeps the highest number, so delivering 7 and then 3 leaves 7, and refresh()
                // goes on with 8. It is updated before the handler runs, so a refresh() from
                // inside the handler already gets the next number.
                lastDelivered_ = std::max(lastDelivered_, frameID);
            }
            handler(frame);
            return true;
        }
        void refresh() {
            std::uint64_t next = 0;
            {
                std::lock_guard lock(mutex_);
                // Counted even if the run is stopped or has no handler and nothing is delivered.
                // The lock ends before deliver(), which takes the same non-recursive mutex.
                ++refreshes_;
                next = lastDelivered_ + 1;
            }
            deliver(next);
        }
        int refreshes() const {
            std::lock_guard lock(mutex_);
            return refreshes_;
        }
        bool isRunning() const {
            std::lock_guard lock(mutex_);
            return running_;
        }
        const DidadivuCapture::ScreenCaptureEngineConfiguration& configuration() const { return configuration_; }

    private:
        FakeSessionMedia& owner_;
        const DidadivuCapture::ScreenCaptureEngineConfiguration configuration_;
        mutable std::mutex mutex_;
        FrameHandler handler_;
        bool running_ = false;
        std::uint64_t lastDelivered_ = 0;
        int refreshes_ = 0;
    };

    // What the session holds; the fake keeps the capture itself alive.
    class CaptureHandle final : public DidadivuHost::Media::ScreenCaptureRun {
    public:
        CaptureHandle(std::shared_ptr<Capture> capture, bool onlyChanges)
            : capture_(std::move(capture)), onlyChanges_(onlyChanges) {}
        void setOnFrame(FrameHandler handler) override { capture_->setOnFrame(std::move(handler)); }
        void start() override { capture_->start(); }
        void stop() noexcept override { capture_->stop(); }
        void refresh() noexcept override {
            // A run that is not in only-changes mode ignores the request, and refreshes() does not
            // count it.
            if (onlyChanges_) capture_->refresh();
        }
        bool deliversOnlyChanges() const override { return onlyChanges_; }

    private:
        std::shared_ptr<Capture> capture_;
        const bool onlyChanges_;
    };

    class Encoder final : public DidadivuMedia::H264Encoder {
    public:
        Encoder(FakeSessionMedia& owner, DidadivuMedia::VideoEncoderConfig config) : owner_(owner), config_(config) {}
        const DidadivuMedia::VideoEncoderConfig& config() const override { return config_; }
        DidadivuMedia::EncodedAccessUnit encode(std::uint64_t frameID, std::uint64_t timestampUs,
                                                const DidadivuMedia::BgraFrameView&, bool forceKeyframe) override {
            // The block comes before the failure is taken, so a failure set while an encode is
            // held back hits that encode.
            owner_.waitWhileBlocked();
            if (auto failure = owner_.takeEncodeFailure()) std::rethrow_exception(failure);
            DidadivuMedia::EncodedAccessUnit unit;
            unit.frameID = frameID;
            unit.timestampUs = timestampUs;
            // A keyframe appears only on request: even the first frame is an ordinary one without
            // forceKeyframe.
            unit.isIDR = forceKeyframe;
            unit.includesConfiguration = forceKeyframe;
            // An Annex B start code and a single NAL header byte, with no picture data. The low
            // five bits give the type: 0x65 is 5, an IDR slice, and 0x41 is 1, a non-IDR slice.
            unit.data = {0, 0, 0, 1, static_cast<std::uint8_t>(forceKeyframe ? 0x65 : 0x41)};
            owner_.noteEncoded(forceKeyframe);
            return unit;
        }
        std::vector<DidadivuMedia::EncodedAccessUnit> finish() override { return {}; }

    private:
        FakeSessionMedia& owner_;
        DidadivuMedia::VideoEncoderConfig config_;
    };

    DidadivuHost::Media::SessionMedia media() {
        DidadivuHost::Media::SessionMedia media;
        media.makeVideoEncoder = [this](const DidadivuMedia::VideoEncoderConfig& config) {
            std::lock_guard lock(mutex_);
            // std::exchange clears the failure as it is thrown, so one creation fails and the next
            // succeeds. The refused config is not recorded.
            if (encoderCreationFailure_) std::rethrow_exception(std::exchange(encoderCreationFailure_, nullptr));
            encoderConfigs_.push_back(config);
            return std::make_shared<Encoder>(*this, config);
        };
        media.makeScreenCapture = [this](const DidadivuCapture::ScreenCaptureEngineConfiguration& configuration) {
            auto capture = std::make_shared<Capture>(*this, configuration);
            std::lock_guard lock(mutex_);
            captures_.push_back(capture);
            return std::make_unique<CaptureHandle>(capture, onlyChanges_);
        };
        // The codec answer is copied here, once for each media() call, whereas the factories above
        // take the lock and read their settings whenever the session calls them.
        std::lock_guard lock(mutex_);
        media.encodableCodec = encodableCodec_;
        return media;
    }
    // The codec answer of the media made from now on; empty: the one asked for.
    void setEncodableCodec(decltype(DidadivuHost::Media::SessionMedia::encodableCodec) answer) {
        std::lock_guard lock(mutex_);
        encodableCodec_ = std::move(answer);
    }

    // The newest capture run, or null.
    std::shared_ptr<Capture> latest() {
        std::lock_guard lock(mutex_);
        return captures_.empty() ? nullptr : captures_.back();
    }
    std::size_t capturesMade() const {
        std::lock_guard lock(mutex_);
        return captures_.size();
    }
    std::vector<DidadivuMedia::VideoEncoderConfig> encoderConfigs() const {
        std::lock_guard lock(mutex_);
        return encoderConfigs_;
    }
    int runningNow() const { return running_.load(); }
    int mostRunningAtOnce() const { return mostRunning_.load(); }
    int startsSoFar() const { return starts_.load(); }
    int keyframesEncoded() const { return keyframes_.load(); }
    int framesEncoded() const { return encoded_.load(); }

    // Capture runs made from now on deliver only changes.
    void setDeliversOnlyChanges(bool onlyChanges) {
        std::lock_guard lock(mutex_);
        onlyChanges_ = onlyChanges;
    }
    void failNextStart(std::exception_ptr error) {
        std::lock_guard lock(mutex_);
        startFailure_ = std::move(error);
    }
    void failNextEncoderCreation(std::exception_ptr error) {
        std::lock_guard lock(mutex_);
        encoderCreationFailure_ = std::move(error);
    }
    void failNextEncode(std::exception_ptr error) {
        std::lock_guard lock(mutex_);
        encodeFailure_ = std::move(error);
    }
    void setEncoderBlocked(bool blocked) {
        {
            std::lock_guard lock(mutex_);
            blocked_ = blocked;
        }
        // Encodes held in waitWhileBlocked() check blocked_ again only when notified, so without
        // this they would stay asleep after the block is lifted.
        unblocked_.notify_all();
    }
    // Waits until an encode is waiting behind the block.
    bool waitForBlockedEncode(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        // Returns false if the timeout passes with no encode held back. The same condition
        // variable also signals unblocking, so the predicate sorts out wake-ups meant for
        // encoders.
        return unblocked_.wait_for(lock, timeout, [&] { return waitingEncodes_ > 0; });
    }

private:
    friend class Capture;
    friend class Encoder;

    std::exception_ptr takeStartFailure() {
        std::lock_guard lock(mutex_);
        // Hands over the failure and empties it in one step, so exactly one start fails for each
        // failNextStart().
        return std::exchange(startFailure_, nullptr);
    }
    std::exception_ptr takeEncodeFailure() {
        std::lock_guard lock(mutex_);
        return std::exchange(encodeFailure_, nullptr);
    }
    void noteStarted() {
        ++starts_;
        const int now = ++running_;
        int seen = mostRunning_.load();
        // Raises the maximum without a lock. When the exchange fails, seen is reloaded, and the
        // loop ends once the stored value is at least now: with now 2 and seen 1 it stores 2, with
        // seen 3 it leaves 3.
        while (now > seen && !mostRunning_.compare_exchange_weak(seen, now)) {
        }
    }
    void noteStopped() { --running_; }
    void noteEncoded(bool keyframe) {
        ++encoded_;
        if (keyframe) ++keyframes_;
    }
    void waitWhileBlocked() {
        std::unique_lock lock(mutex_);
        // The count changes under the lock, and wait() releases that lock only while blocked_ is
        // true, so waitForBlockedEncode() does not see an encode that passes straight through. The
        // notification wakes a test already waiting there.
        ++waitingEncodes_;
        unblocked_.notify_all();
        unblocked_.wait(lock, [&] { return !blocked_; });
        --waitingEncodes_;
    }

    mutable std::mutex mutex_;
    std::condition_variable unblocked_;
    // Grows with each run made and is not trimmed, so a test can still inspect a run after the
    // session has dropped its handle.
    std::vector<std::shared_ptr<Capture>> captures_;
    std::vector<DidadivuMedia::VideoEncoderConfig> encoderConfigs_;
    decltype(DidadivuHost::Media::SessionMedia::encodableCodec) encodableCodec_;
    std::exception_ptr startFailure_;
    std::exception_ptr encoderCreationFailure_;
    std::exception_ptr encodeFailure_;
    bool blocked_ = false;
    bool onlyChanges_ = false;
    int waitingEncodes_ = 0;
    // These counters are atomic because they are changed and read without mutex_.
    std::atomic<int> running_{0};
    std::atomic<int> mostRunning_{0};
    std::atomic<int> starts_{0};
    std::atomic<int> keyframes_{0};
    std::atomic<int> encoded_{0};
};

}  // namespace Fakes
