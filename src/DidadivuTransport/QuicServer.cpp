/*
 * Runs the host's side of the transport: it owns one QUIC endpoint, sends control, video, audio
 * and file data through the current connection's channel, and hands out received frames when
 * asked. Receiving is a pull: the inbound listener is only told that something changed, and the
 * caller then takes frames, with input events injected on the way. Endpoint reports come in on the
 * I/O thread; take-over and served are answered there, the others move to an event queue. The
 * lifecycle lock covers the state and the endpoint pointer, the callbacks lock the callbacks, and
 * neither is held while a user callback runs.
 */
#include "DidadivuTransport/QuicServer.h"

#include <utility>

#include "DidadivuDiagnostics/JSONLogLine.h"
#include "DidadivuProtocol/ControlCodec.h"
#include "DidadivuTransport/ControlFrameDecodeError.h"
#include "DidadivuTransport/DidadivuTransportModule.h"
#include "DidadivuTransport/QuicEndpoint.h"
#include "DidadivuTransport/QuicServerIdentity.h"
#include "DidadivuTransport/TransportError.h"
#include "Support/FixedFormat.h"

namespace DidadivuTransport {

namespace {

using DidadivuProtocol::ControlMessage;
using DidadivuProtocol::ControlMessageType;
using DidadivuProtocol::InputEventType;
using Platform::DisplayFrame;

constexpr char accessibilityLine[] =
    "{\"event\":\"didadivu_accessibility_permission_missing\",\"message\":\"Input control is not available: the X "
    "server named by DISPLAY has no XTEST extension or cannot be reached. Run DidadivuHost inside the desktop's X11 "
    "session with XTEST enabled.\"}";

// One microsecond short of a minute. A larger gap between the client's send time and the injection
// is taken as clocks that disagree, not as latency.
constexpr std::uint64_t maxLatencyUs = 59999999;

}  // namespace

// Opens no socket; startListening does that. A missing clock or error writer in the tuning is
// replaced by the system clock or standard error.
QuicServer::QuicServer(TransportConfiguration configuration, DidadivuSecurity::HostCertificate certificate,
                       std::shared_ptr<DidadivuInput::InputEventInjecting> inputInjector, bool verboseTransportLogging,
                       QuicServerTuning tuning)
    : listenPort_(configuration.listenPort()),
      certificate_(std::move(certificate)),
      inputInjector_(std::move(inputInjector)),
      tuning_(std::move(tuning)),
      clock_(tuning_.clock ? tuning_.clock : Support::SystemClock::shared()),
      diagnostics_(std::make_unique<QuicDiagnostics>(
          tuning_.errorLines ? *tuning_.errorLines : DidadivuDiagnostics::LineWriter::standardError(), clock_)),
      connectionLines_(std::make_unique<ConnectionDiagnosticSummary>(*diagnostics_, clock_)),
      timers_(std::make_unique<Support::SerialQueue>("didadivu.quic.server-timers", clock_)),
      focusChecks_(std::make_unique<Support::SerialQueue>("didadivu.quic.text-focus", clock_)),
      events_(std::make_unique<Support::SerialQueue>("didadivu.quic.server-events")),
      focusFolding_(std::make_unique<DidadivuInput::TextFocusCheckFolding>(
          clock_, tuning_.textFocusDelay,
          [this](Support::Clock::Duration delay, std::function<void()> job) {
              // The folding decides when a check is due; this queue only carries the wait, so the
              // thread that handles input never sleeps for it.
              focusChecks_->after(delay, std::move(job));
          },
          [this](const Support::Uuid& sessionID, std::uint64_t generation) {
              sendTextFocusChangedIfNeeded(sessionID, generation);
          })) {
    diagnostics_->setVerbose(verboseTransportLogging);
}

QuicServer::~QuicServer() {
    // Jobs on these queues capture this, so the queues are stopped while the members the jobs use
    // still exist.
    events_->stop();
    focusChecks_->stop();
    timers_->stop();
    stop();
}

DidadivuDiagnostics::LineWriter& QuicServer::outputLines() const {
    return tuning_.outputLines ? *tuning_.outputLines : DidadivuDiagnostics::LineWriter::standardOutput();
}

TransportState QuicServer::state() const {
    std::lock_guard lock(lifecycleMutex_);
    return state_;
}

void QuicServer::startListening() {
    {
        std::lock_guard lock(lifecycleMutex_);
        // Only an idle server starts. A second call does nothing, and a stopped server stays
        // stopped, because no code returns the state to idle. If startEndpoint throws, the state
        // is still idle and the call can be repeated.
        if (state_ != TransportState::idle()) return;
        // A missing permission is reported but does not prevent listening: the client can still
        // connect and receive.
        if (inputInjector_ && !inputInjector_->checkAccessibilityPermission())
            outputLines().writeLine(accessibilityLine);
        startEndpoint();
    }
    // The poll loop may ask for the state at once: it is told after the lock is released.
    notifyInbound();
}

// Called with the lifecycle lock held.
void QuicServer::startEndpoint() {
    QuicEndpointSettings settings;
    settings.bindAddress = tuning_.bindAddress;
    settings.port = listenPort_;
    settings.maxHandshakingConnections = tuning_.maxHandshakingConnections;
    settings.retryThreshold = tuning_.retryThreshold;
    settings.maxHandshakingPerAddress = tuning_.maxHandshakingPerAddress;
    settings.connection.idleTimeout = tuning_.idleTimeout;
    settings.connection.keepAliveInterval = tuning_.keepAliveInterval;
    settings.connection.handshakeTimeout = tuning_.handshakeTimeout;
    settings.connection.maxClientBidiStreams = DidadivuTransportModule::maxClientBidiStreams;
    settings.connection.maxDatagramFrameSize = DidadivuTransportModule::maxDatagramFrameSize;
    settings.connection.limits = tuning_.limits;
    settings.connection.onInbound = [this] { notifyInbound(); };

    // The callbacks read the server's current settings at the moment they
    // fire, on the event queue: the I/O thread only hands the reports over.
    QuicEndpointEvents events;
    events.connectionAccepted = [this](const QuicConnectionInfo& info) {
        events_->async([this, info] {
            // The diagnostic summary is opened before the user's callback runs, so lines that the
            // callback causes already find their connection.
            connectionLines_->beginConnection(info.generation);
            const Callbacks current = callbacks();
            if (current.established) current.established(info);
        });
    };
    events.connectionShutdown = [this](std::uint64_t generation, const std::string& reason) {
        events_->async([this, generation, reason] {
            connectionLines_->endConnection(generation);
            const Callbacks current = callbacks();
            if (current.ended) current.ended(generation, reason);
        });
    };
    // Asked on the I/O thread, at the moment the newcomer's handshake completes.
    events.takeOver = [this](const QuicConnectionInfo& newcomer,
                             const QuicConnectionInfo& current) -> std::optional<std::string> {
        // The decision is copied under the lock and called without it, so it may itself replace
        // callbacks without a deadlock. It cannot go through the event queue like the other
        // reports, because the endpoint needs the answer before it goes on.
        std::function<std::optional<std::string>(const QuicConnectionInfo&, const QuicConnectionInfo&)> decide;
        {
            std::lock_guard lock(callbacksMutex_);
            decide = callbacks_.takeOver;
        }
        if (!decide) return std::nullopt;
        return decide(newcomer, current);
    };
    // Told on the I/O thread too, before the connection's frames can be taken.
    events.connectionServed = [this](const QuicConnectionInfo& connection) {
        std::function<void(const QuicConnectionInfo&)> served;
        {
            std::lock_guard lock(callbacksMutex_);
            served = callbacks_.served;
        }
        if (served) served(connection);
    };
    events.connectionRefused = [this](const QuicConnectionInfo& newcomer, const std::string& reason) {
        events_->async([this, newcomer, reason] {
            if (const auto refused = callbacks().refused) refused(newcomer, reason);
        });
    };
    // The endpoint binds its socket and starts its thread in the constructor, so a callback can
    // fire before endpoint_ is assigned. One that asks this server for its state or current
    // connection waits for the lifecycle lock, held by the caller, and then sees both set. If the
    // constructor throws, the state remains idle.
    endpoint_ = std::make_shared<QuicEndpoint>(std::move(settings), identityFromHostCertificate(certificate_),
                                               std::move(events), *diagnostics_);
    state_ = TransportState::listening(listenPort_);
}

void QuicServer::setOnInbound(std::function<void()> notify) {
    std::lock_guard lock(inboundMutex_);
    // Kept behind a shared pointer so that notifyInbound can copy it cheaply under the lock. A
    // listener replaced during its own call stays alive until that call returns. An empty function
    // is stored as null, which notifyInbound skips.
    onInbound_ = notify ? std::make_shared<const std::function<void()>>(std::move(notify)) : nullptr;
}

void QuicServer::notifyInbound() const {
    std::shared_ptr<const std::function<void()>> notify;
    {
        std::lock_guard lock(inboundMutex_);
        notify = onInbound_;
    }
    // Called with the inbound lock released, so the listener may set another listener or call back
    // into the server.
    if (notify) (*notify)();
}

void QuicServer::stop() {
    std::shared_ptr<QuicEndpoint> endpoint;
    {
        std::lock_guard lock(lifecycleMutex_);
        // Moving the pointer out under the lock leaves the endpoint to the first caller; a later
        // stop finds null and returns. The state becomes stopped even when the server never
        // listened.
        endpoint = std::move(endpoint_);
        state_ = TransportState::stopped();
    }
    // Wakes a waiting poll loop, whose next receiveControlMessage then throws notListening instead
    // of waiting for frames that cannot come.
    notifyInbound();
    if (!endpoint) return;
    if (endpoint->isIOThread()) {
        // Called from a connection callback: the I/O thread cannot wait for
        // itself, so another thread ends it.
        timers_->async([endpoint] { endpoint->stop(); });
        return;
    }
    // Done without the lifecycle lock: ending the I/O thread means waiting for it, and a callback
    // running there may be asking for that same lock. Holding it here would leave the two waiting
    // for each other.
    endpoint->stop();
}

int QuicServer::boundPort() const {
    std::lock_guard lock(lifecycleMutex_);
    // Zero before startListening and after stop, when there is no endpoint.
    return endpoint_ ? endpoint_->port() : 0;
}

double QuicServer::ioThreadCPUSeconds() const {
    std::lock_guard lock(lifecycleMutex_);
    return endpoint_ ? endpoint_->ioThreadCPUSeconds() : 0;
}

std::size_t QuicServer::connectionCount() const {
    std::lock_guard lock(lifecycleMutex_);
    return endpoint_ ? endpoint_->connectionCount() : 0;
}

std::optional<QuicConnectionInfo> QuicServer::currentConnection() const {
    std::shared_ptr<QuicEndpoint> endpoint;
    {
        std::lock_guard lock(lifecycleMutex_);
        endpoint = endpoint_;
    }
    if (!endpoint) return std::nullopt;
    // The local shared pointer keeps the endpoint valid here even if stop runs on another thread
    // in the meantime. The answer is a snapshot: another connection may be current by the time the
    // caller reads it.
    auto channel = endpoint->current();
    if (!channel) return std::nullopt;
    return channel->info();
}

// The channel of the current connection for a guarded operation: throws
// notListening unless listening; null when no client is connected.
std::shared_ptr<QuicConnectionChannel> QuicServer::guardedChannel() const {
    std::shared_ptr<QuicEndpoint> endpoint;
    {
        std::lock_guard lock(lifecycleMutex_);
        // State and endpoint are read under the same lock, so a caller never combines a listening
        // state with the pointer of an endpoint that stop has taken.
        if (!state_.isListening()) throw TransportError::notListening();
        endpoint = endpoint_;
    }
    return endpoint ? endpoint->current() : nullptr;
}

std::shared_ptr<QuicConnectionChannel> QuicServer::sendChannel() const {
    auto channel = guardedChannel();
    // Keeps data meant for one client from reaching its successor. With 3 served and 4 already
    // current, the result is null and the senders throw as if nobody were connected, until
    // serveConnection(4) is called. Zero means no restriction, and the current connection is used
    // whatever its generation.
    const std::uint64_t served = servedGeneration_.load();
    if (channel && served != 0 && channel->generation() != served) return nullptr;
    return channel;
}

void QuicServer::serveConnection(std::uint64_t generation) { servedGeneration_ = generation; }

QuicServer::Callbacks QuicServer::callbacks() const {
    // Returns a copy so that callers run callbacks without the lock. A callback replaced just
    // after the copy can therefore still run once more, and whatever it captures must allow for
    // that.
    std::lock_guard lock(callbacksMutex_);
    return callbacks_;
}

void QuicServer::setOnConnectionEstablished(std::function<void(const QuicConnectionInfo&)> callback) {
    // Also applies to reports already queued, because the event job reads the callbacks when it
    // runs, not when it is posted.
    std::lock_guard lock(callbacksMutex_);
    callbacks_.established = std::move(callback);
}

void QuicServer::setOnConnectionEnded(std::function<void(std::uint64_t, const std::string&)> callback) {
    std::lock_guard lock(callbacksMutex_);
    callbacks_.ended = std::move(callback);
}

void QuicServer::setTakeOverDecision(
    std::function<std::optional<std::string>(const QuicConnectionInfo&, const QuicConnectionInfo&)> decide) {
    // The decision runs on the I/O thread that drives every connection, so a slow one holds up all
    // traffic. An empty function lets the newest connection win.
    std::lock_guard lock(callbacksMutex_);
    callbacks_.takeOver = std::move(decide);
}

void QuicServer::setOnConnectionServed(std::function<void(const QuicConnectionInfo&)> callback) {
    // Runs on the I/O thread as well and must return quickly. It comes before the connection's
    // frames can be taken, which makes it the place to prepare state for them.
    std::lock_guard lock(callbacksMutex_);
    callbacks_.served = std::move(callback);
}

void QuicServer::setOnConnectionRefused(std::function<void(const QuicConnectionInfo&, const std::string&)> callback) {
    std::lock_guard lock(callbacksMutex_);
    callbacks_.refused = std::move(callback);
}

void QuicServer::setShouldInjectInputFor(std::function<bool(std::uint64_t)> callback) {
    // Asked for each input event with the generation that sent it. Without this callback every
    // event is injected.
    std::lock_guard lock(callbacksMutex_);
    callbacks_.shouldInject = std::move(callback);
}

void QuicServer::setOnInputLatencySample(std::function<void(const DidadivuInput::InputLatencySample&)> callback) {
    std::lock_guard lock(callbacksMutex_);
    callbacks_.latency = std::move(callback);
}

void QuicServer::setVerboseLogging(bool verbose) { diagnostics_->setVerbose(verbose); }

// ---- sending ----

void QuicServer::sendControl(const ControlMessage& message) {
    Support::Bytes frame = DidadivuProtocol::ControlCodec::encode(message);
    auto channel = sendChannel();
    if (!channel) throw TransportError::msquicUnavailable("control stream is not established yet");
    // A receive error waiting on the channel is thrown to the sender, and the frame is not sent.
    if (auto pending = channel->pendingReceiveError()) throw *pending;
    diagnostics_->verbose(
        "didadivu_msquic_control_send_start",
        {{"type", std::string(DidadivuProtocol::wireName(message.type()))}, {"bytes", std::to_string(frame.size())}});
    channel->sendControl(std::move(frame));
}

void QuicServer::sendVideoFrame(const DidadivuProtocol::VideoStreamFrame& frame) {
    auto channel = sendChannel();
    if (!channel) throw TransportError::msquicUnavailable("video stream is not ready yet");
    channel->sendVideo(frame.encode());
}

void QuicServer::sendDatagramBytes(Support::Bytes bytes, std::string_view label) {
    auto channel = sendChannel();
    if (!channel) throw TransportError::msquicUnavailable("connection is not established yet");
    // A full queue is no failure for the caller: the datagrams lost are counted and logged, and
    // the call returns normally. Only a missing connection throws here.
    if (std::size_t dropped = channel->sendDatagram(std::move(bytes), label)) {
        droppedDatagrams_ += dropped;
        connectionLines_->always(
            channel->generation(), "didadivu_quic_datagram_dropped",
            {{"label", std::string(label)}, {"reason", "queue_full"}, {"dropped", std::to_string(dropped)}});
    }
}

void QuicServer::sendAudioDatagram(const DidadivuProtocol::AudioDatagram& datagram) {
    Support::Bytes bytes = datagram.encode();
    // Read before the move below, which gives the buffer away; the log line still needs the size.
    const std::size_t size = bytes.size();
    sendDatagramBytes(std::move(bytes), "audio");
    // Reached only when the send did not throw. A datagram dropped by a full queue is still
    // included, as sendDatagramBytes does not tell its caller about drops.
    std::uint64_t count = ++sentAudioPackets_;
    diagnostics_->verbose("didadivu_msquic_audio_datagram_sent",
                          {{"packet_count", std::to_string(count)},
                           {"packet_id", std::to_string(datagram.header.packetID())},
                           {"timestamp_us", std::to_string(datagram.header.timestampUs())},
                           {"bytes", std::to_string(size)}});
}

void QuicServer::sendVideoDatagram(const DidadivuProtocol::VideoDatagram& datagram) {
    Support::Bytes bytes = datagram.encode();
    const std::size_t size = bytes.size();
    sendDatagramBytes(std::move(bytes), "video");
    const auto& header = datagram.header();
    std::uint64_t count = sentVideoFrames_.load();
    // Counts frames, not datagrams. For a frame of three chunks with only the first flagged as
    // start, chunk 0 raises the count by one and chunks 1 and 2 log the value it left.
    if (header.flags().contains(DidadivuProtocol::DatagramFlags::frameStart) || header.chunkIndex() == 0)
        count = ++sentVideoFrames_;
    diagnostics_->verbose("didadivu_msquic_video_datagram_sent", {{"frame_count", std::to_string(count)},
                                                                  {"frame_id", std::to_string(header.frameID())},
                                                                  {"chunk_index", std::to_string(header.chunkIndex())},
                                                                  {"chunk_count", std::to_string(header.chunkCount())},
                                                                  {"bytes", std::to_string(size)}});
}

std::size_t QuicServer::outstandingDatagramCount() const {
    std::shared_ptr<QuicEndpoint> endpoint;
    {
        std::lock_guard lock(lifecycleMutex_);
        endpoint = endpoint_;
    }
    // Unlike the senders, this query neither throws when the server is not listening nor looks at
    // the served generation; it answers zero when there is no connection.
    auto channel = endpoint ? endpoint->current() : nullptr;
    return channel ? channel->outstandingDatagramCount() : 0;
}

void QuicServer::openFileStream() {
    auto channel = sendChannel();
    if (!channel) throw TransportError::msquicUnavailable("connection is not established yet");
    channel->openFileStream();
}

bool QuicServer::isFileStreamReady() const {
    std::shared_ptr<QuicEndpoint> endpoint;
    {
        std::lock_guard lock(lifecycleMutex_);
        endpoint = endpoint_;
    }
    auto channel = endpoint ? endpoint->current() : nullptr;
    return channel && channel->isFileStreamReady();
}

void QuicServer::sendChannelTag(std::uint8_t tag) {
    auto channel = sendChannel();
    if (!channel) throw TransportError::msquicUnavailable("file stream is not open");
    channel->sendFileTag(tag);
}

void QuicServer::sendFileChunk(const DidadivuProtocol::FileChunk& chunk) {
    auto channel = sendChannel();
    if (!channel) throw TransportError::msquicUnavailable("file stream is not ready yet");
    channel->sendFileBytes(chunk.encode(), tuning_.fileRoomWait);
}

void QuicServer::closeFileStream() {
    std::shared_ptr<QuicEndpoint> endpoint;
    {
        std::lock_guard lock(lifecycleMutex_);
        endpoint = endpoint_;
    }
    // Closing with no endpoint or no client is quietly accepted, so cleanup code can call this
    // without checking first.
    if (auto channel = endpoint ? endpoint->current() : nullptr) channel->closeFileStream();
}

// ---- receiving ----

std::optional<ControlMessage> QuicServer::receiveControl() {
    // Has all the effects of receiveControlMessage, input injection included; only the generation
    // is lost.
    auto received = receiveControlMessage();
    if (!received) return std::nullopt;
    return std::move(received->message);
}

std::optional<ReceivedControlMessage> QuicServer::receiveControlMessage() {
    // Takes from the current connection whatever generation is being served, so the caller must
    // use the returned generation to tell clients apart.
    auto channel = guardedChannel();
    if (!channel) return std::nullopt;
    // An error on the channel goes ahead of frames still queued there: the caller sees the error
    // first and can take the frames with later calls.
    if (auto error = channel->takeReceiveError()) throw *error;
    auto frame = channel->takeFrame(QuicInboundFrame::Kind::control);
    if (!frame) return std::nullopt;
    // A frame that does not decode is consumed and reported, naming its
    // connection; the frames after it on the same stream stay queued.
    std::optional<ControlMessage> decoded;
    try {
        decoded = DidadivuProtocol::ControlCodec::decode(frame->bytes);
    } catch (const std::exception& error) {
        throw ControlFrameDecodeError(channel->generation(), error.what());
    }
    // Always holds a message here, because the handler above leaves by throwing.
    ControlMessage message = std::move(*decoded);
    diagnostics_->verbose("didadivu_msquic_control_decoded",
                          {{"type", std::string(DidadivuProtocol::wireName(message.type()))},
                           {"bytes", std::to_string(frame->bytes.size())}});
    if (message.type() == ControlMessageType::disconnect) {
        std::shared_ptr<QuicEndpoint> endpoint;
        {
            std::lock_guard lock(lifecycleMutex_);
            endpoint = endpoint_;
        }
        // The client has said goodbye, so the endpoint lets go of it and the ended callback does
        // not follow; the caller learns of the end from the returned message. Passing the
        // generation protects a newer connection that became current since the frame was taken.
        if (endpoint) endpoint->releaseCurrent(channel->generation());
        if (inputInjector_) inputInjector_->resetState();
    } else if (message.type() == ControlMessageType::inputEvent) {
        // Injection happens before the message is returned, on the caller's thread. The caller
        // gets the message even when the injection was refused, so it must not inject it again.
        handleInputEvent(message, channel);
    }
    return ReceivedControlMessage{std::move(message), channel->generation()};
}

std::optional<DidadivuProtocol::FileChunk> QuicServer::receiveFileChunk() {
    std::shared_ptr<QuicConnectionChannel> channel;
    try {
        // Not listening looks the same as no chunk to the caller, unlike in receiveControlMessage,
        // which lets the error through.
        channel = guardedChannel();
    } catch (const TransportError&) {
        return std::nullopt;
    }
    if (!channel) return std::nullopt;
    // Skips chunks that do not decode. With two bad chunks queued before a good one, a single call
    // logs two lines and returns the third.
    for (;;) {
        auto frame = channel->takeFrame(QuicInboundFrame::Kind::fileChunk);
        if (!frame) return std::nullopt;
        try {
            return DidadivuProtocol::FileChunk::decode(frame->bytes);
        } catch (const std::exception& error) {
            // Consumed and reported; the next chunk is read normally.
            // Counted per connection past the first few: a client can send
            // any number of them.
            connectionLines_->always(channel->generation(), "didadivu_msquic_stream_decode_failed",
                                     {{"message", error.what()}, {"stream", std::to_string(frame->streamId)}});
        }
    }
}

std::optional<DidadivuProtocol::VideoDatagram> QuicServer::receiveVideoDatagram() {
    // Called only for its exception when the server is not listening. The host takes no video from
    // a client, so the result is none in every other case.
    guardedChannel();
    return std::nullopt;
}

// ---- input ----

void QuicServer::handleInputEvent(const ControlMessage& message,
                                  const std::shared_ptr<QuicConnectionChannel>& channel) {
    // Taken before the injection, so a sample can separate the arrival of the event from the time
    // its injection was done.
    const std::uint64_t receiveTimeUs = clock_->wallMicros();
    // A refusal ends the whole handling: no injection, no focus check and no latency sample.
    if (auto shouldInject = callbacks().shouldInject; shouldInject && !shouldInject(channel->generation())) return;
    if (inputInjector_) inputInjector_->inject(message);
    // Must follow the injection, since the event itself may be what moves the focus.
    scheduleTextFocusCheck(message, channel);
    recordInputLatency(message, receiveTimeUs);
}

void QuicServer::scheduleTextFocusCheck(const ControlMessage& message,
                                        const std::shared_ptr<QuicConnectionChannel>& channel) {
    if (!message.eventType() || !message.sessionID()) return;
    // Only releases ask, so a click or a key stroke, a press followed by a release, leads to one
    // request and not two.
    if (*message.eventType() != InputEventType::mouseUp && *message.eventType() != InputEventType::keyUp) return;
    // A check already waiting folds this one in and waits for its delay.
    focusFolding_->request(channel->generation(), *message.sessionID());
}

void QuicServer::sendTextFocusChangedIfNeeded(const Support::Uuid& sessionID, std::uint64_t generation) {
    // The answer belongs to the connection whose input asked; a newer one
    // never receives it.
    auto current = currentConnection();
    if (!current || current->generation != generation) return;
    const bool focused = inputInjector_ ? inputInjector_->isTextInputFocused() : false;
    {
        std::lock_guard lock(focusMutex_);
        // Only a change is sent. The new value is stored before the send, so a send that fails is
        // not tried again for the same value.
        if (lastTextInputFocused_ == focused) return;
        lastTextInputFocused_ = focused;
    }
    try {
        ControlMessage::Fields fields;
        fields.type = ControlMessageType::textFocusChanged;
        fields.sessionID = sessionID;
        fields.textFocused = focused;
        sendControl(ControlMessage(std::move(fields)));
    } catch (const std::exception&) {
        // The client learns the focus with the next change.
    }
}

void QuicServer::recordInputLatency(const ControlMessage& message, std::uint64_t receiveTimeUs) {
    if (!message.timestampUs() || !message.eventType()) return;
    const std::uint64_t sendTimeUs = *message.timestampUs();
    const std::uint64_t injectTimeUs = clock_->wallMicros();
    const std::string type(DidadivuProtocol::wireName(*message.eventType()));
    // The order of the two tests matters because the times are unsigned: an injection at 4,999,000
    // for a send at 5,000,000 would wrap to a huge difference, so it is caught before subtracting.
    // Such events yield no sample and no latency callback, at most a verbose line.
    if (injectTimeUs < sendTimeUs || injectTimeUs - sendTimeUs > maxLatencyUs) {
        if (diagnostics_->isVerbose()) {
            DidadivuDiagnostics::JSONLogLine line{"input_latency_unavailable",
                                                  {{"reason", "clock_domain_mismatch"},
                                                   {"type", type},
                                                   {"send_time", std::to_string(sendTimeUs)},
                                                   {"receive_time", std::to_string(receiveTimeUs)}}};
            outputLines().writeLine(line.render());
        }
        return;
    }
    // Runs from the client's send time to the end of the injection: 1,000,000 to 1,012,345
    // microseconds gives 12.345 ms. It is only as exact as the agreement between the two machines'
    // wall clocks.
    DidadivuInput::InputLatencySample sample{type, double(injectTimeUs - sendTimeUs) / 1000.0, sendTimeUs,
                                             receiveTimeUs, injectTimeUs};
    if (diagnostics_->isVerbose()) {
        DidadivuDiagnostics::JSONLogLine line{"input_latency",
                                              {{"latency_ms", Support::formatFixed(sample.latencyMs, 3)},
                                               {"type", type},
                                               {"send_time", std::to_string(sendTimeUs)},
                                               {"receive_time", std::to_string(receiveTimeUs)}}};
        outputLines().writeLine(line.render());
    }
    // Independent of verbose logging, and runs on the thread that called receiveControlMessage, so
    // a slow callback delays the next input event.
    if (auto latency = callbacks().latency) latency(sample);
}

void QuicServer::setSelectedDisplayFrame(std::optional<DisplayFrame> frame) {
    if (inputInjector_) inputInjector_->setSelectedDisplayFrame(frame);
}

void QuicServer::resetInputState() {
    if (inputInjector_) inputInjector_->resetState();
}

// ---- disconnecting ----

void QuicServer::disconnectClient(const std::string& reason) {
    std::shared_ptr<QuicEndpoint> endpoint;
    {
        std::lock_guard lock(lifecycleMutex_);
        // Returns silently where the senders would throw: with no listening server there is
        // nothing to disconnect.
        if (!state_.isListening()) return;
        endpoint = endpoint_;
    }
    disconnectChannel(endpoint ? endpoint->current() : nullptr, reason);
}

void QuicServer::disconnectClient(const std::string& reason, std::uint64_t generation) {
    std::shared_ptr<QuicEndpoint> endpoint;
    {
        std::lock_guard lock(lifecycleMutex_);
        if (!state_.isListening()) return;
        endpoint = endpoint_;
    }
    std::shared_ptr<QuicConnectionChannel> channel = endpoint ? endpoint->current() : nullptr;
    // A request that comes too late does nothing: asked to end generation 7 while 8 is current, it
    // leaves 8 alone.
    if (!channel || channel->generation() != generation) return;
    disconnectChannel(channel, reason);
}

void QuicServer::disconnectChannel(const std::shared_ptr<QuicConnectionChannel>& channel, const std::string& reason) {
    if (channel) {
        try {
            ControlMessage::Fields fields;
            fields.type = ControlMessageType::disconnect;
            fields.reason = reason;
            // Goes straight to the given channel. QuicServer::sendControl would look up the
            // current connection again and could pick another one, or refuse because of the served
            // generation.
            channel->sendControl(DidadivuProtocol::ControlCodec::encode(ControlMessage(std::move(fields))));
        } catch (const std::exception&) {
            // Closed below either way.
        }
    }
    // Only this connection is closed later, never a newer one.
    std::weak_ptr<QuicConnectionChannel> captured = channel;
    // The delay gives the disconnect message time to reach the client before the connection
    // closes. The weak pointer does not prolong the channel's life; if it is gone by then, the job
    // does nothing, as it does when no client was connected.
    timers_->after(tuning_.disconnectCloseDelay, [captured] {
        if (auto target = captured.lock()) target->requestClose("disconnected by host");
    });
}

}  // namespace DidadivuTransport
