/*
 * Encodes BGRA frames synchronously, one access unit per call, through libx264 or hevc_vaapi. The
 * constructor picks the path and builds a Session; each encode call checks its arguments, then the
 * Session converts the pixels into a reused input frame, uploads that to a surface on the hardware
 * path, stamps it, sends it and hands the resulting packet to the assembler. The converted planes,
 * the last timestamp and a pending keyframe request carry over between calls, so calls depend on
 * their order. Failures surface as DidadivuMediaError, except that a failed hardware opening in
 * the constructor leads to H.264.
 */
#include "DidadivuMedia/VideoEncoder.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <libyuv.h>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/hwcontext.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include "DidadivuMedia/AccessUnitAssembler.h"
#include "DidadivuMedia/DidadivuMediaError.h"
#include "DidadivuMedia/LibavHandles.h"

namespace DidadivuMedia {

namespace {

// Set while this thread tries the hardware encoder: a machine without one
// makes libav and libva complain on standard error, and the fallback to
// H.264 already says all there is to say.
thread_local bool triesHardware = false;

// The flag is thread-local, so messages logged by other threads still reach the default callback
// while one thread is probing the hardware.
void libavLog(void* object, int level, const char* format, va_list arguments) {
    if (triesHardware) return;
    av_log_default_callback(object, level, format, arguments);
}

// libav and x264 report through av_log on standard error, which the
// application reads as part of the host's output: keep it to errors.
void quietLibavLogging() {
    // Level and callback are process-wide settings in libav, so they are installed once however
    // many encoders are built, from whichever thread comes first.
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_level(AV_LOG_ERROR);
        av_log_set_callback(&libavLog);
    });
}

// Silences libav's log on this thread for one scope.
struct HardwareAttempt {
    // Saves the earlier flag instead of assuming false, so nested scopes unwind correctly and an
    // exception restores it too.
    HardwareAttempt() : previous(std::exchange(triesHardware, true)) {}
    ~HardwareAttempt() { triesHardware = previous; }
    HardwareAttempt(const HardwareAttempt&) = delete;
    HardwareAttempt& operator=(const HardwareAttempt&) = delete;
    bool previous;
};

// The three rate settings travel together so that both encoders, at opening and on a later change,
// get the same ratio between average, cap and buffer.
struct RateLimits {
    std::int64_t averageBps;
    std::int64_t maxBps;
    int bufferBits;
};

// Average bit rate with a cap of 1.5 times that rate over any one-second
// window (maximum rate and a one-second buffer).
RateLimits rateLimitsFor(std::int64_t bps) {
    // Rejects a rate the cap cannot be computed for. The upper bound is 1431655764: adding half of
    // it gives 2147483646, which still fits the int buffer size.
    if (bps < 1) throw DidadivuMediaError::encoderPropertyFailed("AverageBitRate", AVERROR(EINVAL));
    if (bps > static_cast<std::int64_t>(INT_MAX) / 3 * 2) {
        throw DidadivuMediaError::encoderPropertyFailed("DataRateLimits", AVERROR(ERANGE));
    }
    // At 4000000 bits per second the cap and the buffer are both 6000000. A buffer equal to the
    // maximum rate is what makes the window one second long.
    const std::int64_t cap = bps + bps / 2;
    return RateLimits{bps, cap, static_cast<int>(cap)};
}

void applyRateLimits(AVCodecContext* context, const RateLimits& limits) {
    context->bit_rate = limits.averageBps;
    context->rc_max_rate = limits.maxBps;
    context->rc_buffer_size = limits.bufferBits;
}

// Converts seconds to frames: 2 seconds at 30 frames per second give 60. A huge interval is cut to
// the largest whole number of seconds whose frame count fits an int. The frame rate must already
// be at least 1, since it is a divisor here; the constructor and the probe check that before
// opening a session.
int keyframeIntervalFrames(const VideoEncoderConfig& config) {
    if (config.keyframeIntervalSeconds < 1) {
        throw DidadivuMediaError::encoderPropertyFailed("MaxKeyFrameInterval", AVERROR(EINVAL));
    }
    const std::int64_t limit = INT_MAX / config.framesPerSecond;
    return static_cast<int>(std::min(config.keyframeIntervalSeconds, limit) * config.framesPerSecond);
}

// Sets an option private to the chosen encoder, hence priv_data. The property name is used just
// for the error, which carries it with libav's status.
void setOption(AVCodecContext* context, const char* key, const char* value, const char* propertyName) {
    const int status = av_opt_set(context->priv_data, key, value, 0);
    if (status < 0) throw DidadivuMediaError::encoderPropertyFailed(propertyName, status);
}

// Prepares what both encoders share and returns the context unopened, so the caller can add its
// pixel format, options and rates before openContext.
Libav::CodecContext allocateContext(const char* encoderName, const VideoEncoderConfig& config, int width, int height) {
    const AVCodec* codec = avcodec_find_encoder_by_name(encoderName);
    if (codec == nullptr) throw DidadivuMediaError::encoderCreationFailed(AVERROR_ENCODER_NOT_FOUND);
    Libav::CodecContext context(avcodec_alloc_context3(codec));
    if (!context) throw DidadivuMediaError::encoderCreationFailed(AVERROR(ENOMEM));
    context->width = width;
    context->height = height;
    // One tick is one frame, which is why encode can use frame numbers as timestamps.
    context->time_base = AVRational{1, config.framesPerSecond};
    context->framerate = AVRational{config.framesPerSecond, 1};
    // B-frames would make the encoder wait for later frames, and encode expects each frame's
    // packet at once.
    context->max_b_frames = 0;
    context->gop_size = keyframeIntervalFrames(config);
    // libyuv's conversions write BT.601 limited range.
    context->color_range = AVCOL_RANGE_MPEG;
    context->colorspace = AVCOL_SPC_SMPTE170M;
    return context;
}

// Comes last in building a context: the encoder reads its options, sizes and rates when it is
// opened.
void openContext(AVCodecContext* context) {
    const int status = avcodec_open2(context, context->codec, nullptr);
    if (status < 0) throw DidadivuMediaError::encoderCreationFailed(status);
}

// Format and size have to be set before the buffer is requested. Alignment 0 lets libav choose, so
// a row may be longer than the picture is wide and the converters must step by linesize.
Libav::Frame allocateInputFrame(AVPixelFormat format, int width, int height) {
    Libav::Frame frame(av_frame_alloc());
    if (!frame) throw DidadivuMediaError::encoderCreationFailed(AVERROR(ENOMEM));
    frame->format = format;
    frame->width = width;
    frame->height = height;
    const int status = av_frame_get_buffer(frame.get(), 0);
    if (status < 0) throw DidadivuMediaError::encoderCreationFailed(status);
    return frame;
}

}  // namespace

// One opened libavcodec encoder with its input frame and, for VA-API, its
// device and surface pool.
class VideoEncoder::Session {
public:
    // Creates what both kinds of session need. The packet is allocated once and reused by every
    // encode call; the context and input frame are filled in by the two factory functions below.
    Session(VideoCodec codec, const VideoEncoderConfig& config, int width, int height)
        : config_(config), width_(width), height_(height), assembler_(codec), packet_(av_packet_alloc()) {
        if (!packet_) throw DidadivuMediaError::encoderCreationFailed(AVERROR(ENOMEM));
    }

    static std::unique_ptr<Session> openX264(const VideoEncoderConfig& config, int width, int height, int threads) {
        auto session = std::make_unique<Session>(VideoCodec::h264, config, width, height);
        // Must be set before makeX264Context, which reads it. Zero or a negative count becomes one
        // thread.
        session->threads_ = std::max(1, threads);
        session->context_ = session->makeX264Context(config.targetBitrateBps);
        session->input_ = allocateInputFrame(AV_PIX_FMT_YUV420P, width, height);
        return session;
    }

    // Builds in order of dependence: the device, then the surface pool on that device, then an
    // encoder that takes its frames from the pool. Any failing step throws, and the half-built
    // session releases what it already holds.
    static std::unique_ptr<Session> openHevcVaapi(const VideoEncoderConfig& config, int width, int height,
                                                  const std::string& device) {
        auto session = std::make_unique<Session>(VideoCodec::hevc, config, width, height);
        AVBufferRef* deviceRef = nullptr;
        int status = av_hwdevice_ctx_create(&deviceRef, AV_HWDEVICE_TYPE_VAAPI, device.c_str(), nullptr, 0);
        if (status < 0) throw DidadivuMediaError::encoderCreationFailed(status);
        // Ownership passes to the session straight away, so the throws below do not leak the
        // device.
        session->device_.reset(deviceRef);

        session->surfaces_.reset(av_hwframe_ctx_alloc(session->device_.get()));
        if (!session->surfaces_) throw DidadivuMediaError::encoderCreationFailed(AVERROR(ENOMEM));
        auto* frames = reinterpret_cast<AVHWFramesContext*>(session->surfaces_->data);
        frames->format = AV_PIX_FMT_VAAPI;
        // The surfaces' underlying layout has to match the NV12 input frame allocated below,
        // because encode copies one into the other.
        frames->sw_format = AV_PIX_FMT_NV12;
        frames->width = width;
        frames->height = height;
        frames->initial_pool_size = 4;
        status = av_hwframe_ctx_init(session->surfaces_.get());
        if (status < 0) throw DidadivuMediaError::encoderCreationFailed(status);

        session->context_ = session->makeVaapiContext(config.targetBitrateBps);
        session->input_ = allocateInputFrame(AV_PIX_FMT_NV12, width, height);
        return session;
    }

    // The device is set by openHevcVaapi alone, so its presence tells the two paths apart: NV12
    // and an upload with it, I420 without.
    bool hardware() const { return static_cast<bool>(device_); }
    int width() const { return width_; }
    int height() const { return height_; }

    void setBitrate(std::int64_t bps) {
        // Checked first, so a rate out of range throws before the running encoder is touched. On
        // the hardware path the new context is likewise complete before it replaces the old one.
        const RateLimits limits = rateLimitsFor(bps);
        if (!hardware()) {
            // libx264 picks the new rate up with the next frame
            // (x264_encoder_reconfig), without a new keyframe.
            applyRateLimits(context_.get(), limits);
            return;
        }
        // hevc_vaapi cannot change its rate while running: open a new
        // encoder on the same surfaces; it starts with an IDR frame.
        context_ = makeVaapiContext(bps);
        // Remembered until a frame has been sent, so a failed encode in between does not lose the
        // request.
        keyframeDue_ = true;
    }

    EncodedAccessUnit encode(std::uint64_t frameID, std::uint64_t timestampUs, const BgraFrameView& view,
                             bool keyframe) {
        keyframe = keyframe || keyframeDue_;
        // The encoder may still hold a reference to these planes. In that case libav gives the
        // frame a fresh buffer with the old contents copied, which a partial conversion relies on
        // for the areas it leaves alone.
        int status = av_frame_make_writable(input_.get());
        if (status < 0) throw DidadivuMediaError::encodeFailed(status);
        // Whatever happens below, the planes no longer hold one known frame
        // until this conversion is complete.
        const std::uint64_t previous = std::exchange(convertedFrame_, 0);
        convert(view, previous);
        convertedFrame_ = frameID;

        AVFrame* toSend = input_.get();
        Libav::Frame surface;
        // hevc_vaapi reads GPU surfaces, not memory planes. Each frame takes one from the pool and
        // gives it back when the last reference goes.
        if (hardware()) {
            surface.reset(av_frame_alloc());
            if (!surface) throw DidadivuMediaError::encodeFailed(AVERROR(ENOMEM));
            status = av_hwframe_get_buffer(surfaces_.get(), surface.get(), 0);
            if (status >= 0) status = av_hwframe_transfer_data(surface.get(), input_.get(), 0);
            if (status < 0) throw DidadivuMediaError::encodeFailed(status);
            toSend = surface.get();
        }

        // The encoder's clock: frame numbers at the frame rate, kept strictly
        // increasing whatever numbers the caller hands in.
        std::int64_t pts = frameID - 1 > static_cast<std::uint64_t>(INT64_MAX / 2)
                               ? INT64_MAX / 2
                               : static_cast<std::int64_t>(frameID - 1);
        if (pts <= lastPts_) pts = lastPts_ + 1;
        toSend->pts = pts;
        // Written every time because the software path sends the same frame object again, which
        // would otherwise keep an earlier keyframe request.
        toSend->pict_type = keyframe ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;

        status = avcodec_send_frame(context_.get(), toSend);
        if (status < 0) throw DidadivuMediaError::encodeFailed(status);
        // Recorded once the encoder has accepted the frame; a refused one leaves both the clock
        // and the pending keyframe as they were.
        lastPts_ = pts;
        if (keyframe) keyframeDue_ = false;

        status = avcodec_receive_packet(context_.get(), packet_.get());
        // EAGAIN means the encoder wants more input before giving output. Both contexts are set up
        // for no delay, so this is reported as an error, not waited out.
        if (status == AVERROR(EAGAIN)) throw DidadivuMediaError::sampleBufferUnavailable();
        if (status < 0) throw DidadivuMediaError::encodeFailed(status);
        // Releases the packet's data after assemble has run, also when it throws, so the packet is
        // empty for the next call.
        struct Unref {
            AVPacket* packet;
            ~Unref() { av_packet_unref(packet); }
        } unref{packet_.get()};
        return assembler_.assemble({packet_->data, static_cast<std::size_t>(packet_->size)},
                                   (packet_->flags & AV_PKT_FLAG_KEY) != 0, frameID, timestampUs);
    }

private:
    // Builds an opened libx264 context at the given rate.
    Libav::CodecContext makeX264Context(std::int64_t bps) {
        auto context = allocateContext("libx264", config_, width_, height_);
        context->pix_fmt = AV_PIX_FMT_YUV420P;
        context->thread_count = threads_;
        // Slice threads share the work within one frame. Frame threads would work on several
        // frames at once and delay the output by some of them.
        context->thread_type = FF_THREAD_SLICE;
        setOption(context.get(), "preset", "ultrafast", "RealTime");
        setOption(context.get(), "tune", "zerolatency", "RealTime");
        setOption(context.get(), "profile", "baseline", "ProfileLevel");
        setOption(context.get(), "forced-idr", "1", "MaxKeyFrameInterval");
        applyRateLimits(context.get(), rateLimitsFor(bps));
        openContext(context.get());
        return context;
    }

    // Called at opening and again for each rate change. It reads surfaces_, so the pool must be
    // initialised first.
    Libav::CodecContext makeVaapiContext(std::int64_t bps) {
        auto context = allocateContext("hevc_vaapi", config_, width_, height_);
        context->pix_fmt = AV_PIX_FMT_VAAPI;
        // The context gets its own reference and frees it with itself; the session keeps the pool
        // for the next context.
        context->hw_frames_ctx = av_buffer_ref(surfaces_.get());
        if (context->hw_frames_ctx == nullptr) throw DidadivuMediaError::encoderCreationFailed(AVERROR(ENOMEM));
        context->profile = FF_PROFILE_HEVC_MAIN;
        // One frame in flight: every call returns its own frame.
        av_opt_set_int(context->priv_data, "async_depth", 1, 0);
        applyRateLimits(context.get(), rateLimitsFor(bps));
        openContext(context.get());
        return context;
    }

    // Reads the captured pixels in place and writes the encoder's input
    // planes; only a frame of another size goes through a scaled copy. When
    // the planes hold `previous` and the frame says what changed since that
    // one, only the changed rectangles are converted.
    void convert(const BgraFrameView& view, std::uint64_t previous) {
        const std::uint8_t* source = view.data;
        int sourceStride = view.stride;
        // A source one pixel larger counts as the same size because the constructor rounds down: a
        // 1281x721 capture for a 1280x720 encoder is read in place, leaving out its last column
        // and row.
        const bool sameSize = (view.width == width_ || view.width == width_ + 1) &&
                              (view.height == height_ || view.height == height_ + 1);
        // The view's changes must be relative to exactly the frame in the planes. After a skipped
        // or failed frame the numbers differ, or previous is 0, and the whole picture is
        // converted.
        if (sameSize && previous != 0 && view.changedSince == previous && convertChanges(view)) return;
        if (!sameSize) {
            // Four bytes per pixel with no row padding: 1280x720 takes 3686400 bytes. The vector
            // is kept between calls, so later scaled frames reuse its memory.
            scaled_.resize(static_cast<std::size_t>(width_) * 4 * height_);
            const int status = libyuv::ARGBScale(view.data, view.stride, view.width, view.height, scaled_.data(),
                                                 width_ * 4, width_, height_, libyuv::kFilterBilinear);
            if (status != 0) throw DidadivuMediaError::encodeFailed(AVERROR(EINVAL));
            source = scaled_.data();
            sourceStride = width_ * 4;
        }
        AVFrame* f = input_.get();
        const int status = hardware() ? libyuv::ARGBToNV12(source, sourceStride, f->data[0], f->linesize[0], f->data[1],
                                                           f->linesize[1], width_, height_)
                                      : libyuv::ARGBToI420(source, sourceStride, f->data[0], f->linesize[0], f->data[1],
                                                           f->linesize[1], f->data[2], f->linesize[2], width_, height_);
        if (status != 0) throw DidadivuMediaError::encodeFailed(AVERROR(EINVAL));
    }

    // Converts only the changed rectangles of `view` (of the encoder's size),
    // widened to even coordinates for the half-size chroma planes. False,
    // with nothing written, when so much changed that a whole conversion is
    // as cheap.
    bool convertChanges(const BgraFrameView& view) {
        const std::int64_t frameArea = static_cast<std::int64_t>(width_) * height_;
        std::int64_t area = 0;
        std::vector<PixelRect> rects;
        rects.reserve(view.changedRectCount);
        for (std::size_t i = 0; i < view.changedRectCount; ++i) {
            const PixelRect& r = view.changedRects[i];
            // Clamps to the picture, then moves the start down and the end up to even numbers. A
            // rectangle at x 3 with width 4 spans 3 to 7 and becomes 2 to 8. Without this, a
            // chroma sample shared by two columns or rows would be computed from part of its
            // pixels.
            const int x0 = std::clamp(r.x, 0, width_) & ~1;
            const int y0 = std::clamp(r.y, 0, height_) & ~1;
            const int x1 = std::min((std::clamp(r.x + std::max(r.width, 0), 0, width_) + 1) & ~1, width_);
            const int y1 = std::min((std::clamp(r.y + std::max(r.height, 0), 0, height_) + 1) & ~1, height_);
            // Drops rectangles that are empty or lie wholly outside the picture.
            if (x1 <= x0 || y1 <= y0) continue;
            rects.push_back(PixelRect{x0, y0, x1 - x0, y1 - y0});
            area += static_cast<std::int64_t>(x1 - x0) * (y1 - y0);
        }
        // The limit is three quarters of the picture: for 1280x720, more than 691200 of 921600
        // pixels. Overlapping rectangles count twice, which can only tip the choice towards a
        // whole conversion.
        if (area * 4 > frameArea * 3) return false;
        AVFrame* f = input_.get();
        for (const PixelRect& r : rects) {
            const std::uint8_t* source =
                view.data + static_cast<std::ptrdiff_t>(r.y) * view.stride + static_cast<std::ptrdiff_t>(r.x) * 4;
            std::uint8_t* y = f->data[0] + static_cast<std::ptrdiff_t>(r.y) * f->linesize[0] + r.x;
            // Chroma has half the rows. NV12 interleaves U and V, so two bytes cover two columns
            // and the horizontal offset stays r.x; I420 keeps them in separate planes, each offset
            // by r.x / 2. Even coordinates make these divisions exact.
            const std::ptrdiff_t chromaRow = r.y / 2;
            const int status =
                hardware() ? libyuv::ARGBToNV12(source, view.stride, y, f->linesize[0],
                                                f->data[1] + chromaRow * f->linesize[1] + r.x, f->linesize[1], r.width,
                                                r.height)
                           : libyuv::ARGBToI420(source, view.stride, y, f->linesize[0],
                                                f->data[1] + chromaRow * f->linesize[1] + r.x / 2, f->linesize[1],
                                                f->data[2] + chromaRow * f->linesize[2] + r.x / 2, f->linesize[2],
                                                r.width, r.height);
            if (status != 0) throw DidadivuMediaError::encodeFailed(AVERROR(EINVAL));
        }
        return true;
    }

    VideoEncoderConfig config_;
    int width_;
    int height_;
    int threads_ = 1;
    // The frame the input planes hold now; 0 when unknown.
    std::uint64_t convertedFrame_ = 0;
    AccessUnitAssembler assembler_;
    Libav::Packet packet_;
    // Device and surface pool stay empty in an x264 session.
    Libav::BufferRef device_;
    Libav::BufferRef surfaces_;
    Libav::CodecContext context_;
    Libav::Frame input_;
    std::vector<std::uint8_t> scaled_;
    // Starts at -1 so the first frame may have timestamp 0. It belongs to the session, not the
    // context, so timestamps go on rising when a rate change replaces the encoder.
    std::int64_t lastPts_ = -1;
    bool keyframeDue_ = false;
};

// Tries HEVC if it was asked for and the device opens, and otherwise builds the x264 session.
// Errors from that second path reach the caller, so a constructed encoder has a session.
VideoEncoder::VideoEncoder(const VideoEncoderConfig& config, VideoEncoderOptions options)
    : config_(config),
      options_(std::move(options)),
      activeCodec_(config.codec),
      activeTargetBitrateBps_(config.targetBitrateBps) {
    quietLibavLogging();
    if (config.framesPerSecond < 1) throw DidadivuMediaError::encoderCreationFailed(AVERROR(EINVAL));
    // Both chroma formats need even sizes: drop an odd last column or row.
    const int width = config.width & ~1;
    const int height = config.height & ~1;
    if (width < 2 || height < 2) throw DidadivuMediaError::encoderCreationFailed(AVERROR(EINVAL));

    if (config.codec == VideoCodec::hevc && isHardwareHEVCSupported(options_.vaapiDevice)) {
        // Lives just inside this block, so errors from opening libx264 afterwards are logged
        // again.
        HardwareAttempt quiet;
        try {
            session_ = Session::openHevcVaapi(config_, width, height, options_.vaapiDevice);
            activeCodec_ = VideoCodec::hevc;
            return;
        } catch (const DidadivuMediaError&) {
            // No usable hardware HEVC encoder: H.264 below.
        }
    }
    session_ = Session::openX264(config_, width, height, options_.threads);
    activeCodec_ = VideoCodec::h264;
}

VideoEncoder::VideoEncoder(const VideoConfig& videoConfig, VideoEncoderOptions options)
    : VideoEncoder(videoConfig.encoderConfig(), std::move(options)) {}

// Defined here because destroying the unique_ptr needs the complete Session type, which the header
// merely declares.
VideoEncoder::~VideoEncoder() = default;

// Opens the device and closes it again at once. The cheap checks come first, so an empty path or a
// libavcodec without hevc_vaapi never gets as far as the device.
bool VideoEncoder::isHardwareHEVCSupported(const std::string& vaapiDevice) {
    if (vaapiDevice.empty() || avcodec_find_encoder_by_name("hevc_vaapi") == nullptr) return false;
    quietLibavLogging();
    HardwareAttempt quiet;
    AVBufferRef* device = nullptr;
    if (av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VAAPI, vaapiDevice.c_str(), nullptr, 0) < 0) return false;
    Libav::BufferRef owner(device);
    return true;
}

// Tells a device that does not open from one that opens but cannot run this configuration. Sizes
// are rounded as in the constructor, so the answer fits the encoder that would be built. An
// unusable size or frame rate also gives deviceWithoutHevc.
HevcProbeOutcome VideoEncoder::probeHardwareHEVC(const VideoEncoderConfig& config, const std::string& vaapiDevice) {
    if (!isHardwareHEVCSupported(vaapiDevice)) return HevcProbeOutcome::noDevice;
    const int width = config.width & ~1;
    const int height = config.height & ~1;
    if (config.framesPerSecond < 1 || width < 2 || height < 2) return HevcProbeOutcome::deviceWithoutHevc;
    HardwareAttempt quiet;
    try {
        // The returned session is not kept, so the encoder is closed again within this statement.
        Session::openHevcVaapi(config.with(VideoCodec::hevc), width, height, vaapiDevice);
        return HevcProbeOutcome::encoderOpens;
    } catch (const DidadivuMediaError&) {
        return HevcProbeOutcome::deviceWithoutHevc;
    }
}

int VideoEncoder::encodedWidth() const { return session_ ? session_->width() : 0; }
int VideoEncoder::encodedHeight() const { return session_ ? session_->height() : 0; }

EncodedAccessUnit VideoEncoder::encode(std::uint64_t frameID, std::uint64_t timestampUs,
                                       const BgraFrameView& pixelBuffer, bool forceKeyframe) {
    if (!session_) throw DidadivuMediaError::encoderCreationFailed(-1);
    // The stride is compared in 64 bits because width times 4 could overflow an int. Negative
    // strides, meaning bottom-up images, are refused as well.
    const bool validView =
        pixelBuffer.data != nullptr && pixelBuffer.width > 0 && pixelBuffer.height > 0 &&
        static_cast<std::int64_t>(pixelBuffer.stride) >= static_cast<std::int64_t>(pixelBuffer.width) * 4;
    // Frame number 0 is reserved: the session uses it to mark planes with unknown contents.
    if (frameID == 0 || !validView) throw DidadivuMediaError::encodeFailed(AVERROR(EINVAL));
    return session_->encode(frameID, timestampUs, pixelBuffer, forceKeyframe || frameID == 1);
}

void VideoEncoder::updateTargetBitrate(std::int64_t bps) {
    if (bps < 1 || bps == activeTargetBitrateBps_) return;
    if (!session_) throw DidadivuMediaError::encoderCreationFailed(-1);
    session_->setBitrate(bps);
    // Stored after the change has succeeded; if setBitrate throws, the same rate can be asked for
    // again without being taken as unchanged.
    activeTargetBitrateBps_ = bps;
}

}  // namespace DidadivuMedia
