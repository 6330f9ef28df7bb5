/*
 * Captures the sound of the default sink through its monitor source. On the caller's thread,
 * start() finds the sink and its monitor, connects a stream and subscribes to server events. From
 * then on the loop thread works alone: onReadable() passes data through deliver() to the handler,
 * and onServerEvent(), onServerInfo() and onSinkInfo() form a chain that moves the stream after a
 * change of default. The chain starts requests without waiting, because a wait on the loop's own
 * thread would block the answers. The loop lock guards the state shared by both threads.
 */
#include "Platform/PulseAudioRecorder.h"

#include <pulse/pulseaudio.h>

#include <cstring>
#include <utility>

#include "Platform/AudioServiceError.h"

namespace Platform {

namespace {

struct StreamDeleter {
    void operator()(pa_stream* stream) const { pa_stream_unref(stream); }
};

// Length of one read fragment: small, so that the monitored sink renders in
// small blocks and samples arrive evenly.
constexpr std::uint32_t fragmentMillis = 20;

// The handler runs on the loop thread with the lock held. It must not destroy the recording from
// there, since shutdown() takes the lock and stops that same thread, and a slow handler delays
// later data.
class PulseAudioRecording final : public AudioRecording {
public:
    PulseAudioRecording(const PulseAudioServer& server, const AudioRecordingFormat& format,
                        AudioRecorder::DataHandler handler)
        : context_(server), format_(format), handler_(std::move(handler)) {
        // The upper limit also protects the narrowing to 8 bits in connect(), where 258 channels
        // would otherwise turn into 2.
        if (format.sampleRate <= 0 || format.channels <= 0 ||
            format.channels > static_cast<std::int32_t>(PA_CHANNELS_MAX)) {
            throw AudioServiceError(AudioServiceError::Kind::invalidArgument, "recording format");
        }
        try {
            start();
        } catch (...) {
            // A constructor that throws skips the destructor, so a half-built recording is closed
            // here. shutdown() copes with a stream that does not exist yet.
            shutdown();
            throw;
        }
    }

    ~PulseAudioRecording() override { shutdown(); }

private:
    void start() {
        PulseAudioContext::Lock lock(context_);
        const std::string sink = queryDefaultSink();
        if (sink.empty()) throw AudioServiceError(AudioServiceError::Kind::noSource, "the server has no default sink");
        const std::string monitor = queryMonitor(sink);
        if (monitor.empty())
            throw AudioServiceError(AudioServiceError::Kind::noSource, "sink " + sink + " has no monitor");
        // Stored before the subscription starts, so that onServerInfo() has a name to compare with
        // on the first event.
        followedSink_ = sink;
        connect(monitor);
        pa_context_set_subscribe_callback(context_.context(), &PulseAudioRecording::onServerEvent, this);
        pa_operation* subscribe =
            pa_context_subscribe(context_.context(), PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr);
        // Dropping the reference does not cancel the request; its answer is not waited for.
        if (subscribe) pa_operation_unref(subscribe);
    }

    // Closes the stream and stops the loop: no callback runs afterwards.
    void shutdown() {
        {
            // The inner block releases the lock before stopLoop(), which waits for a thread that
            // may itself need the lock to finish.
            PulseAudioContext::Lock lock(context_);
            pa_context_set_subscribe_callback(context_.context(), nullptr, nullptr);
            // Answers to requests of the follow chain can still arrive between the unlock and the
            // end of the thread; they see this flag and return.
            closed_ = true;
            if (stream_) {
                pa_stream_set_read_callback(stream_.get(), nullptr, nullptr);
                pa_stream_set_state_callback(stream_.get(), nullptr, nullptr);
                pa_stream_disconnect(stream_.get());
                stream_.reset();
            }
        }
        context_.stopLoop();
    }

    // Lives on the stack of the waiting query, and its address goes to the callback as userdata.
    struct NameReply {
        PulseAudioContext* context;
        std::string value;
    };

    std::string queryDefaultSink() {
        NameReply reply{&context_, {}};
        context_.waitFor(pa_context_get_server_info(
                             context_.context(),
                             [](pa_context*, const pa_server_info* info, void* userdata) {
                                 auto* r = static_cast<NameReply*>(userdata);
                                 // The server info belongs to the library and ends with the
                                 // callback, so the name is copied. Without a default sink the
                                 // value stays empty, which start() reports as noSource.
                                 if (info && info->default_sink_name) r->value = info->default_sink_name;
                                 r->context->signal();
                             },
                             &reply),
                         "server info");
        return reply.value;
    }

    std::string queryMonitor(const std::string& sink) {
        NameReply reply{&context_, {}};
        context_.waitFor(pa_context_get_sink_info_by_name(
                             context_.context(), sink.c_str(),
                             [](pa_context*, const pa_sink_info* info, int eol, void* userdata) {
                                 auto* r = static_cast<NameReply*>(userdata);
                                 // The callback runs with eol 0 for the sink and again with a
                                 // positive eol at the end; a negative eol means an error, such as
                                 // an unknown name. The last two carry no info and leave the value
                                 // as it is.
                                 if (info && eol == 0 && info->monitor_source_name)
                                     r->value = info->monitor_source_name;
                                 r->context->signal();
                             },
                             &reply),
                         "sink info");
        return reply.value;
    }

    void connect(const std::string& monitor) {
        pa_sample_spec spec{};
        // Little-endian 32-bit floats let deliver() copy the bytes straight into samples on a
        // little-endian host.
        spec.format = PA_SAMPLE_FLOAT32LE;
        spec.rate = static_cast<std::uint32_t>(format_.sampleRate);
        spec.channels = static_cast<std::uint8_t>(format_.channels);
        if (!pa_sample_spec_valid(&spec))
            throw AudioServiceError(AudioServiceError::Kind::invalidArgument, "recording format");
        pa_channel_map map;
        // Not every channel count has a default map, so this can fail for a count that the sample
        // spec accepts.
        if (!pa_channel_map_init_auto(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT)) {
            throw AudioServiceError(AudioServiceError::Kind::invalidArgument, "channel map");
        }
        stream_.reset(pa_stream_new(context_.context(), "Didadivu audio capture", &spec, &map));
        if (!stream_) throw AudioServiceError(AudioServiceError::Kind::streamFailed, context_.lastError());
        // Set before the read callback, because deliver() divides by it. Stereo gives 2 x 4 = 8
        // bytes.
        frameBytes_ = pa_frame_size(&spec);
        pa_stream_set_state_callback(
            stream_.get(), [](pa_stream*, void* self) { static_cast<PulseAudioRecording*>(self)->context_.signal(); },
            this);
        pa_stream_set_read_callback(stream_.get(), &PulseAudioRecording::onReadable, this);
        pa_buffer_attr attributes;
        // Filling with 0xff sets each 32-bit field to its maximum, which PulseAudio reads as "let
        // the server choose". Just fragsize gets a real value: at 48000 Hz stereo, 20 ms are 960
        // frames or 7680 bytes.
        std::memset(&attributes, 0xff, sizeof attributes);
        attributes.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(fragmentMillis * PA_USEC_PER_MSEC, &spec));
        if (pa_stream_connect_record(stream_.get(), monitor.c_str(), &attributes, PA_STREAM_ADJUST_LATENCY) < 0) {
            throw AudioServiceError(AudioServiceError::Kind::streamFailed, context_.lastError());
        }
        // waitUntil() runs this test on the calling thread, so the exception passes through it to
        // the constructor, which shuts down.
        context_.waitUntil([this] {
            const auto state = pa_stream_get_state(stream_.get());
            if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
                throw AudioServiceError(AudioServiceError::Kind::streamFailed, context_.lastError());
            }
            return state == PA_STREAM_READY;
        });
    }

    static void onReadable(pa_stream* stream, std::size_t, void* userdata) {
        auto* self = static_cast<PulseAudioRecording*>(userdata);
        const void* data = nullptr;
        std::size_t bytes = 0;
        // Several fragments may be queued by the time the callback runs, so it reads until none is
        // left.
        while (pa_stream_readable_size(stream) > 0) {
            if (pa_stream_peek(stream, &data, &bytes) < 0) return;
            // Zero bytes means that nothing was peeked, so there is nothing to drop. A hole has a
            // size but null data, and must still be dropped to move on.
            if (bytes == 0) return;
            // A hole (no data for this stretch) is skipped.
            if (data && !self->closed_) self->deliver(data, bytes);
            // Ends the life of `data`, so it has to follow the copy in deliver().
            pa_stream_drop(stream);
        }
    }

    // Passes on whole frames: 7680 bytes of stereo give 960 frames and 1920 samples.
    void deliver(const void* data, std::size_t bytes) {
        const std::size_t frames = bytes / frameBytes_;
        if (frames == 0) return;
        Support::PcmAudioBuffer chunk;
        chunk.sampleRate = format_.sampleRate;
        chunk.channels = format_.channels;
        chunk.samples.resize(frames * static_cast<std::size_t>(format_.channels));
        std::memcpy(chunk.samples.data(), data, chunk.samples.size() * sizeof(float));
        handler_(std::move(chunk));
    }

    // The default sink changed: follow it to its monitor.
    static void onServerEvent(pa_context* context, pa_subscription_event_type_t, std::uint32_t, void* userdata) {
        // The event does not say what changed, so the current default is asked for.
        pa_operation* operation = pa_context_get_server_info(context, &PulseAudioRecording::onServerInfo, userdata);
        if (operation) pa_operation_unref(operation);
    }

    static void onServerInfo(pa_context* context, const pa_server_info* info, void* userdata) {
        auto* self = static_cast<PulseAudioRecording*>(userdata);
        if (self->closed_ || !info || !info->default_sink_name) return;
        // Server events also come for other changes, such as a new default source; an unchanged
        // sink name ends the chain here.
        if (self->followedSink_ == info->default_sink_name) return;
        self->followedSink_ = info->default_sink_name;
        pa_operation* operation = pa_context_get_sink_info_by_name(context, info->default_sink_name,
                                                                   &PulseAudioRecording::onSinkInfo, userdata);
        if (operation) pa_operation_unref(operation);
    }

    static void onSinkInfo(pa_context* context, const pa_sink_info* info, int eol, void* userdata) {
        auto* self = static_cast<PulseAudioRecording*>(userdata);
        if (self->closed_ || eol != 0 || !info || !info->monitor_source_name || !self->stream_) return;
        // The stream's index on the server names it in the move request. Moving it keeps its
        // format and callbacks, so the handler goes on receiving the same kind of chunks.
        const std::uint32_t index = pa_stream_get_index(self->stream_.get());
        if (index == PA_INVALID_INDEX) return;
        pa_operation* operation =
            pa_context_move_source_output_by_name(context, index, info->monitor_source_name, nullptr, nullptr);
        if (operation) pa_operation_unref(operation);
    }

    // Declared first and so destroyed last: the stream must be released while its context still
    // exists.
    PulseAudioContext context_;
    AudioRecordingFormat format_;
    AudioRecorder::DataHandler handler_;
    std::unique_ptr<pa_stream, StreamDeleter> stream_;
    std::size_t frameBytes_ = 1;
    std::string followedSink_;
    bool closed_ = false;
};

}  // namespace

PulseAudioRecorder::PulseAudioRecorder(PulseAudioServer server) : server_(std::move(server)) {}

std::unique_ptr<AudioRecording> PulseAudioRecorder::open(const AudioRecordingFormat& format, DataHandler handler) {
    // Blocks until the stream is ready and throws when that fails. The handler may already be
    // called before this returns.
    return std::make_unique<PulseAudioRecording>(server_, format, std::move(handler));
}

}  // namespace Platform
