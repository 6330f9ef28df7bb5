#include "capture-smoke/CaptureSmokeRunner.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "DidadivuCapture/ScreenCaptureEngine.h"
#include "DidadivuCapture/X11ScreenSource.h"
#include "DidadivuMedia/VideoEncoder.h"
#include "Platform/RandrDisplaySource.h"
#include "capture-smoke/CaptureSmokePacketizer.h"

namespace CaptureSmoke {
namespace {

using DidadivuCapture::CapturedScreenFrame;
using DidadivuCapture::ScreenCaptureDisplaySelection;
using DidadivuCapture::ScreenCaptureEngine;
using DidadivuCapture::ScreenCaptureEngineConfiguration;
using DidadivuCapture::ScreenCaptureEngineError;
using DidadivuCapture::ScreenImageSource;
using DidadivuCapture::X11ScreenSource;

constexpr std::int64_t captureWidth = 1280;
constexpr std::int64_t captureHeight = 720;
constexpr std::int64_t captureRate = 30;
constexpr std::int64_t captureQueueDepth = 3;

struct PermissionDenied {};

// Encodes frames as they arrive, up to the limit, and counts what the
// datagrams would carry. Encoding on arrival keeps memory to the engine's
// small buffer pool however high the frame limit is. Once the limit is
// reached nothing more can change the result, so the run may end early.
class SmokeFrameSink {
public:
    explicit SmokeFrameSink(std::int64_t frameLimit) : frameLimit_(frameLimit) {}

    void onFrame(const CapturedScreenFrame& frame) {
        std::lock_guard lock(mutex_);
        if (closed_ || error_ || frames_ >= frameLimit_) return;
        try {
            if (!encoder_) {
                encoder_ = std::make_unique<DidadivuMedia::VideoEncoder>(DidadivuMedia::VideoEncoderConfig{
                    static_cast<std::int32_t>(captureWidth), static_cast<std::int32_t>(captureHeight),
                    static_cast<std::int32_t>(captureRate), 4'000'000, 2, DidadivuMedia::VideoCodec::h264});
            }
            const auto frameNumber = static_cast<std::uint64_t>(frames_ + 1);
            const auto unit = encoder_->encode(frameNumber, frame.timestampUs, frame.encoderView(), frames_ == 0);
            datagrams_ += static_cast<std::int64_t>(packetizer_.datagrams(unit).size());
            bytes_ += static_cast<std::int64_t>(unit.data.size());
            ++frames_;
        } catch (const std::exception& error) {
            error_ = error.what();
        }
        if (error_ || frames_ >= frameLimit_) settled_.notify_all();
    }

    // Waits until the frame limit is reached (or encoding failed), at most
    // for `duration`.
    void waitForLimit(std::chrono::seconds duration) {
        std::unique_lock lock(mutex_);
        settled_.wait_for(lock, duration, [this] { return error_.has_value() || frames_ >= frameLimit_; });
    }

    // Waits for a frame in progress, refuses later ones and gives the result.
    CaptureSmokeResult close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        if (!error_ && encoder_) {
            try {
                encoder_->finish();
            } catch (const std::exception& error) {
                error_ = error.what();
            }
        }
        if (error_) return CaptureSmokeResult::failed(*error_);
        if (frames_ == 0) return CaptureSmokeResult::noFrames();
        return CaptureSmokeResult::captured(frames_, datagrams_, bytes_);
    }

private:
    const std::int64_t frameLimit_;
    std::mutex mutex_;
    std::condition_variable settled_;
    bool closed_ = false;
    std::optional<std::string> error_;
    std::unique_ptr<DidadivuMedia::VideoEncoder> encoder_;
    CaptureSmokePacketizer packetizer_;
    std::int64_t frames_ = 0;
    std::int64_t datagrams_ = 0;
    std::int64_t bytes_ = 0;
};

CaptureSmokeResult work(std::int64_t durationSeconds, std::int64_t frameLimit,
                        std::shared_ptr<Platform::DisplaySource> displays, std::shared_ptr<ScreenImageSource> images) {
    try {
        const ScreenCaptureEngineConfiguration configuration(captureWidth, captureHeight, captureRate,
                                                             captureQueueDepth, ScreenCaptureDisplaySelection::main());
        auto engine = displays && images ? std::make_unique<ScreenCaptureEngine>(configuration, displays, images)
                                         : std::make_unique<ScreenCaptureEngine>(configuration);
        auto sink = std::make_shared<SmokeFrameSink>(frameLimit);
        engine->setOnFrame([weak = std::weak_ptr<SmokeFrameSink>(sink)](const CapturedScreenFrame& frame) {
            if (auto s = weak.lock()) s->onFrame(frame);
        });
        try {
            engine->start();
        } catch (const ScreenCaptureEngineError& error) {
            if (error.kind() == ScreenCaptureEngineError::Kind::screenRecordingPermissionDenied)
                throw PermissionDenied{};
            throw;
        }
        // Capped far beyond any real duration, so the deadline never overflows.
        constexpr std::int64_t longestCapture = std::int64_t{1} << 32;
        if (durationSeconds >= 1) sink->waitForLimit(std::chrono::seconds(std::min(durationSeconds, longestCapture)));
        engine->stop();
        return sink->close();
    } catch (const PermissionDenied&) {
        return CaptureSmokeResult::permissionDenied();
    } catch (const std::exception& error) {
        return CaptureSmokeResult::failed(error.what());
    }
}

bool canRecordScreen(const std::shared_ptr<ScreenImageSource>& images) {
    if (images) return images->canReadScreen();
    try {
        return X11ScreenSource().canReadScreen();
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

CaptureSmokeRunner::CaptureSmokeRunner(std::int64_t durationSeconds, std::int64_t frameLimit)
    : durationSeconds(std::max<std::int64_t>(durationSeconds, 0)), frameLimit(std::max<std::int64_t>(frameLimit, 1)) {}

CaptureSmokeResult CaptureSmokeRunner::run() const {
    if (!canRecordScreen(imageSource)) return CaptureSmokeResult::permissionDenied();

    // The work runs on its own thread; a run that overstays the limit is left
    // to finish in the background and its result is dropped.
    struct Box {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<CaptureSmokeResult> result;
    };
    auto box = std::make_shared<Box>();
    std::thread([box, duration = durationSeconds, limit = frameLimit, displays = displaySource,
                 images = imageSource]() mutable {
        // The sources are handed over, so that they are released (and their
        // X connections closed) before the caller can see the result and
        // return, never by this detached thread after the caller has gone.
        auto result = work(duration, limit, std::move(displays), std::move(images));
        std::lock_guard lock(box->mutex);
        box->result = std::move(result);
        box->done.notify_all();
    }).detach();

    // Far beyond any real duration the wait is capped rather than overflowing.
    constexpr std::int64_t longestWait = std::int64_t{1} << 40;
    const std::int64_t waitSeconds = std::max<std::int64_t>(std::min(durationSeconds, longestWait) + 10, 10);
    std::unique_lock lock(box->mutex);
    box->done.wait_for(lock, std::chrono::seconds(waitSeconds), [&] { return box->result.has_value(); });
    return box->result ? *box->result : CaptureSmokeResult::timedOut();
}

}  // namespace CaptureSmoke
