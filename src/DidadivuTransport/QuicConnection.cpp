/*
 * Runs the server side of one QUIC connection on ngtcp2 and GnuTLS. Received packets go into the
 * library, which calls back into the static handlers here; work queued on the channel is taken up
 * by flush(), which hands it to streams and then writes packets through the owner. The channel is
 * created when the handshake completes, so code that can run earlier tests for it. The phase
 * decides what an entry point may still do: handshaking and established connections work, closing
 * and draining ones wait out a deadline, and closed is final. Streams closed inside a callback
 * stay allocated until the operation ends.
 */
#include "DidadivuTransport/QuicConnection.h"

#include <gnutls/crypto.h>
#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
#include <system_error>
#include <utility>

#include "DidadivuSecurity/FingerprintFormatter.h"
#include "DidadivuTransport/DidadivuTransportModule.h"
#include "DidadivuTransport/QuicClock.h"
#include "DidadivuTransport/QuicDiagnostics.h"
#include "DidadivuTransport/QuicStatus.h"
#include "DidadivuTransport/QuicTlsServerContext.h"
#include "DidadivuTransport/TransportError.h"
#include "Support/RandomBytes.h"

namespace DidadivuTransport {

namespace {

// Short headers carry no length for the connection ID, so whoever parses arriving packets has to
// assume this same length. QUIC allows at most 20 bytes.
constexpr std::size_t serverConnectionIdLength = 18;
// Bounds both the packets of one writePackets() pass and the size of the transmit buffer; the two
// must stay in step.
constexpr std::size_t maxBatchPackets = 32;
constexpr std::size_t maxPacketSize = 1500;
// Stream data beyond this many pieces waits for a later write, and the end of the stream waits
// with it.
constexpr std::size_t maxVectors = 16;
// A datagram must fit a minimum-size packet next to the short header,
// packet number, authentication tag and its own frame header.
constexpr std::size_t maxDatagramPayloadInPacket = 1150;

// The top two bits of a QUIC integer give its length, which leaves 6, 14, 30 or 62 bits for the
// value: 63 takes one byte, 64 takes two.
std::size_t varintLength(std::uint64_t value) {
    if (value < 64) return 1;
    if (value < 16384) return 2;
    if (value < 1073741824) return 4;
    return 8;
}

// The largest datagram payload whose DATAGRAM frame (type, length, payload)
// fits the peer's limit, capped so that it also fits one packet.
std::size_t datagramPayloadLimit(std::uint64_t maxFrameSize) {
    std::uint64_t best = 0;
    // Each length-field size is tried because the payload size and the size of its length field
    // depend on each other. For a limit of 66, one length byte would leave 64, which needs two
    // bytes and is rejected; two length bytes leave 63, the best result.
    for (std::size_t lengthBytes : {1u, 2u, 4u, 8u}) {
        // Keeps the unsigned subtraction below from wrapping. A limit of 0, from a peer that takes
        // no datagrams, skips every size and gives 0.
        if (maxFrameSize <= 1 + lengthBytes) continue;
        std::uint64_t candidate = maxFrameSize - 1 - lengthBytes;
        if (varintLength(candidate) <= lengthBytes) best = std::max(best, candidate);
    }
    return static_cast<std::size_t>(std::min<std::uint64_t>(best, maxDatagramPayloadInPacket));
}

// Connection IDs and path challenges come from the kernel's random source;
// throws std::system_error when it fails (nothing is left predictable).
void randomBytes(std::uint8_t* data, std::size_t size) { Support::fillRandomBytes({data, size}); }

}  // namespace

// ---- construction ----

QuicConnection::QuicConnection(QuicConnectionOwner& owner, const QuicTlsServerContext& tls,
                               const QuicConnectionSettings& settings, QuicDiagnostics& diagnostics,
                               QuicConnectionChannel::Wake wake, std::uint64_t generation, const ngtcp2_pkt_hd& initial,
                               const ngtcp2_path& path, ngtcp2_tstamp now, const ngtcp2_cid* retryOriginalDcid)
    : owner_(owner),
      settings_(settings),
      diagnostics_(diagnostics),
      wake_(std::move(wake)),
      generation_(generation),
      admittedAt_(now) {
    // The path only points at the caller's addresses, while the close packet and the address text
    // need the remote one for as long as the connection lives.
    std::memcpy(&remote_.storage, path.remote.addr, path.remote.addrlen);
    remote_.length = path.remote.addrlen;
    std::memcpy(&local_.storage, path.local.addr, path.local.addrlen);
    local_.length = path.local.addrlen;

    // The TLS session is created before the ngtcp2 connection exists, so the reference looks conn_
    // up at the time of the call. The session keeps the address of connectionRef_ and, through it,
    // of this object, which therefore must not move.
    connectionRef_.get_conn = &QuicConnection::connectionFromRef;
    connectionRef_.user_data = this;
    tls_ = tls.newSession(&connectionRef_);

    ngtcp2_callbacks callbacks{};
    // Key handling and packet protection go straight to ngtcp2's crypto helpers; the handlers of
    // this class take what concerns streams, datagrams, connection IDs and handshake progress.
    callbacks.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
    callbacks.recv_crypto_data = &QuicConnection::onReceiveCryptoData;
    callbacks.handshake_completed = &QuicConnection::onHandshakeCompleted;
    callbacks.encrypt = ngtcp2_crypto_encrypt_cb;
    callbacks.decrypt = ngtcp2_crypto_decrypt_cb;
    callbacks.hp_mask = ngtcp2_crypto_hp_mask_cb;
    callbacks.recv_stream_data = &QuicConnection::onReceiveStreamData;
    callbacks.acked_stream_data_offset = &QuicConnection::onAckedStreamData;
    callbacks.stream_open = &QuicConnection::onStreamOpen;
    callbacks.stream_close = &QuicConnection::onStreamClose;
    callbacks.extend_max_local_streams_bidi = &QuicConnection::onExtendMaxLocalStreams;
    callbacks.extend_max_local_streams_uni = &QuicConnection::onExtendMaxLocalStreams;
    callbacks.rand = &QuicConnection::onRandom;
    callbacks.get_new_connection_id = &QuicConnection::onNewConnectionId;
    callbacks.remove_connection_id = &QuicConnection::onRemoveConnectionId;
    callbacks.update_key = ngtcp2_crypto_update_key_cb;
    callbacks.stream_reset = &QuicConnection::onStreamReset;
    callbacks.extend_max_stream_data = &QuicConnection::onExtendMaxStreamData;
    callbacks.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
    callbacks.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
    callbacks.recv_datagram = &QuicConnection::onReceiveDatagram;
    callbacks.ack_datagram = &QuicConnection::onDatagramFinished;
    callbacks.lost_datagram = &QuicConnection::onDatagramFinished;
    callbacks.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
    callbacks.stream_stop_sending = &QuicConnection::onStreamStopSending;
    callbacks.version_negotiation = ngtcp2_crypto_version_negotiation_cb;

    ngtcp2_settings quicSettings;
    ngtcp2_settings_default(&quicSettings);
    // The library measures from this time, so later calls must pass times of the same clock that
    // do not run backwards.
    quicSettings.initial_ts = now;
    quicSettings.handshake_timeout = quicDuration(settings.handshakeTimeout);

    ngtcp2_transport_params params;
    ngtcp2_transport_params_default(&params);
    // Local and remote are meant from the sender of the parameters: the first window is for
    // streams this server opens, the second for those the client opens.
    params.initial_max_stream_data_bidi_local = settings.streamReceiveWindow;
    params.initial_max_stream_data_bidi_remote = settings.streamReceiveWindow;
    // Together with the zero stream count below, this leaves the client bidirectional streams
    // only.
    params.initial_max_stream_data_uni = 0;
    // Shared by all streams. It reopens only as bytes are credited, so bytes that are received but
    // never credited would shrink it for good.
    params.initial_max_data = settings.connectionReceiveWindow;
    params.initial_max_streams_bidi = settings.maxClientBidiStreams;
    params.initial_max_streams_uni = 0;
    params.max_idle_timeout = quicDuration(settings.idleTimeout);
    params.max_datagram_frame_size = settings.maxDatagramFrameSize;
    // The client compares this with the destination ID of its very first Initial and abandons the
    // handshake when they differ.
    params.original_dcid = initial.dcid;
    if (retryOriginalDcid != nullptr) {
        // After a Retry the client proves both connection IDs it was given.
        params.original_dcid = *retryOriginalDcid;
        // After a Retry, this Initial is addressed to the ID the Retry handed out, so the ID of
        // the first Initial has to come from the caller.
        params.retry_scid = initial.dcid;
        params.retry_scid_present = 1;
        quicSettings.token = initial.token;
    }

    ngtcp2_cid scid;
    scid.datalen = serverConnectionIdLength;
    try {
        randomBytes(scid.data, scid.datalen);
    } catch (const std::system_error& error) {
        // Gives a failed random source the same error type as the other failing steps of the
        // constructor.
        throw TransportError::msquicUnavailable(std::string("connection ID generation failed: ") + error.what());
    }
    // The token is derived from the owner's secret and the ID, so it can be computed again for
    // that ID without any connection state.
    if (ngtcp2_crypto_generate_stateless_reset_token(params.stateless_reset_token, owner.statelessResetSecret(),
                                                     owner.statelessResetSecretSize(), &scid) != 0)
        throw TransportError::msquicUnavailable("stateless reset token generation failed");
    params.stateless_reset_token_present = 1;

    ngtcp2_path quicPath{{local_.get(), local_.length}, {remote_.get(), remote_.length}, nullptr};
    ngtcp2_conn* raw = nullptr;
    // The last argument comes back as the user pointer of the callbacks, which is how the static
    // handlers find this object.
    int rv = ngtcp2_conn_server_new(&raw, &initial.scid, &scid, &quicPath, initial.version, &callbacks, &quicSettings,
                                    &params, nullptr, this);
    if (rv != 0) throw TransportError::msquicUnavailable(ngtcp2FailureDetail("ngtcp2_conn_server_new", rv));
    conn_.reset(raw);
    ngtcp2_conn_set_tls_native_handle(raw, tls_.get());

    // Room for a full batch of the largest packets, 32 times 1500 or 48000 bytes, so a packet
    // placed behind those already waiting in the batch fits.
    txBuffer_.resize(maxPacketSize * maxBatchPackets);
    // The client addresses its packets to the ID of its Initial until it learns the server's own,
    // so both are registered. This comes after the steps that throw above, so that their failure
    // leaves no ID pointing at an object that was never finished.
    connectionIds_ = {initial.dcid, scid};
    owner_.associate(initial.dcid, *this);
    owner_.associate(scid, *this);
}

// The channel is shared and can outlive this object, so its holders must be told that nothing will
// be sent or delivered any more.
QuicConnection::~QuicConnection() { markGone(); }

ngtcp2_conn* QuicConnection::connectionFromRef(ngtcp2_crypto_conn_ref* ref) {
    return static_cast<QuicConnection*>(ref->user_data)->conn_.get();
}

std::optional<std::string> QuicConnection::remoteAddress() const { return formatSocketAddress(remote_.get()); }

// ---- top-level operations ----

void QuicConnection::receive(const ngtcp2_path& path, const std::uint8_t* data, std::size_t size, ngtcp2_tstamp now) {
    if (phase_ == Phase::closing) {
        // Answer a peer that keeps sending with our close, ever more rarely.
        ++packetsWhileClosing_;
        // True when the count is a power of two: packets 1, 2, 4 and 8 get the stored close again,
        // 3, 5, 6 and 7 get nothing.
        if ((packetsWhileClosing_ & (packetsWhileClosing_ - 1)) == 0 && !closePacket_.empty())
            owner_.transmit(ngtcp2_addr{remote_.get(), remote_.length}, closePacket_.data(), closePacket_.size(), 0);
        return;
    }
    // A draining connection must not send, not even a close, and a closed one has nothing left to
    // read for.
    if (phase_ == Phase::draining || phase_ == Phase::closed) return;
    ngtcp2_pkt_info info{};
    // The crypto callback runs inside the read below and gets no time of its own, so it takes it
    // from here.
    receivingAt_ = now;
    // A successful read sends nothing by itself. Acknowledgements and replies leave with the next
    // flush() or handleExpiry().
    int rv = ngtcp2_conn_read_pkt(conn_.get(), &path, &info, data, size, now);
    if (rv != 0) handleLibraryError(rv, now);
    // Streams that closed during the read are freed only here, when no callback can still hold a
    // pointer to one.
    closedStreams_.clear();
}

// Before the first sample the library's smoothed value is just its starting guess, so the unset
// minimum is what tells a guess from a measurement. Without a sample, and once the connection is
// ending, the round trip measured by the Retry is returned, if there was one.
std::optional<ngtcp2_duration> QuicConnection::roundTrip() const {
    if (phase_ == Phase::handshaking || phase_ == Phase::established) {
        ngtcp2_conn_stat stat{};
        ngtcp2_conn_get_conn_stat(conn_.get(), &stat);
        // The library's estimate once it has a sample of its own.
        if (stat.min_rtt != UINT64_MAX) return stat.smoothed_rtt;
    }
    return retryRoundTrip_;
}

void QuicConnection::handleExpiry(ngtcp2_tstamp now) {
    if (phase_ == Phase::closing || phase_ == Phase::draining) {
        // The library's own timers no longer matter here; the passing of the close deadline is all
        // that ends these two phases.
        if (now >= closeDeadline_) phase_ = Phase::closed;
        return;
    }
    if (phase_ == Phase::closed) return;
    int rv = ngtcp2_conn_handle_expiry(conn_.get(), now);
    if (rv != 0) {
        handleLibraryError(rv, now);
        return;
    }
    // Handling the expiry only updates the library's state. The probes, retransmissions and
    // keep-alives it calls for leave with this write.
    writePackets(now);
    closedStreams_.clear();
}

void QuicConnection::flush(ngtcp2_tstamp now) {
    if (phase_ != Phase::handshaking && phase_ != Phase::established) return;
    // This may close the connection when a close was queued; writePackets() checks the phase again
    // and then does nothing.
    applyPending(now);
    writePackets(now);
    closedStreams_.clear();
}

std::optional<ngtcp2_tstamp> QuicConnection::deadline() const {
    switch (phase_) {
    case Phase::closed: return std::nullopt;
    case Phase::closing:
    case Phase::draining: return closeDeadline_;
    case Phase::handshaking:
    case Phase::established: break;
    }
    // The library reports the largest integer when it has no timer running, which becomes an empty
    // result, the same as for a closed connection.
    ngtcp2_tstamp expiry = ngtcp2_conn_get_expiry(conn_.get());
    if (expiry == UINT64_MAX) return std::nullopt;
    return expiry;
}

// Reading clears the flag, so each completion is reported to one caller once.
bool QuicConnection::takeHandshakeCompleted() { return std::exchange(handshakeCompletedEvent_, false); }

void QuicConnection::openServerStreams() {
    // The established phase implies that the channel exists, so it is used below without a test. A
    // repeated call while the control stream is there changes nothing.
    if (phase_ != Phase::established || control_ != nullptr) return;
    control_ = &newLocalStream(Stream::Role::control, true);
    control_->account = QuicOutboundStream::control;
    video_ = &newLocalStream(Stream::Role::video, false);
    video_->account = QuicOutboundStream::video;
    // Control counts as ready before the stream has an ID: bytes appended early wait in its send
    // buffer until the client's stream limit lets it start. Video is announced only once its
    // stream is really open.
    channel_->setControlStreamReady(true);
    startPendingStreams();
}

void QuicConnection::close(const std::string& reason, ngtcp2_tstamp now) {
    if (phase_ != Phase::handshaking && phase_ != Phase::established) return;
    // The reason travels to the client as the text of an application close with code 0, which sets
    // it apart from the transport errors below.
    ngtcp2_connection_close_error error;
    ngtcp2_connection_close_error_default(&error);
    ngtcp2_connection_close_error_set_application_error(&error, 0, reinterpret_cast<const std::uint8_t*>(reason.data()),
                                                        reason.size());
    closeWith(error, End::local, now);
}

// ---- ending ----

void QuicConnection::handleLibraryError(int liberr, ngtcp2_tstamp now) {
    ngtcp2_connection_close_error error;
    ngtcp2_connection_close_error_default(&error);
    // Three outcomes: a close from the peer leads to silent draining, a connection that timed out
    // or must be dropped ends at once without a packet, and other errors are told to the client in
    // a close packet.
    switch (liberr) {
    case NGTCP2_ERR_DRAINING: enterDraining(End::peer, now); return;
    case NGTCP2_ERR_DROP_CONN:
    case NGTCP2_ERR_RETRY:
    case NGTCP2_ERR_IDLE_CLOSE:
    case NGTCP2_ERR_HANDSHAKE_TIMEOUT: finish(End::transport); return;
    case NGTCP2_ERR_CRYPTO:
        // The alert that TLS raised becomes the error code, so the client learns why the handshake
        // failed and not just that it did.
        ngtcp2_connection_close_error_set_transport_error_tls_alert(&error, ngtcp2_conn_get_tls_alert(conn_.get()),
                                                                    nullptr, 0);
        break;
    default: ngtcp2_connection_close_error_set_transport_error_liberr(&error, liberr, nullptr, 0); break;
    }
    diagnostics_.verbose("didadivu_quic_connection_error",
                         {{"generation", std::to_string(generation_)}, {"error", ngtcp2_strerror(liberr)}});
    closeWith(error, End::transport, now);
}

void QuicConnection::closeWith(const ngtcp2_connection_close_error& error, End end, ngtcp2_tstamp now) {
    // Only the first close takes effect; a later one cannot replace the stored packet, the
    // recorded end or the deadline.
    if (phase_ != Phase::handshaking && phase_ != Phase::established) return;
    ngtcp2_path_storage storage;
    ngtcp2_path_storage_zero(&storage);
    ngtcp2_pkt_info info{};
    std::uint8_t packet[maxPacketSize];
    ngtcp2_ssize n =
        ngtcp2_conn_write_connection_close(conn_.get(), &storage.path, &info, packet, sizeof packet, &error, now);
    // With no close packet to send or repeat there is nothing to wait for, so the connection skips
    // the closing phase.
    if (n <= 0) {
        finish(end);
        return;
    }
    // Kept because receive() repeats these same bytes to a client that goes on sending, without
    // asking the library again.
    closePacket_.assign(packet, packet + n);
    owner_.transmit(ngtcp2_addr{remote_.get(), remote_.length}, closePacket_.data(), closePacket_.size(), 0);
    phase_ = Phase::closing;
    end_ = end;
    // Three probe timeouts leave time for packets still under way to arrive and be recognised.
    // With a probe timeout of 50 ms the connection stays in this phase for 150 ms.
    closeDeadline_ = now + 3 * ngtcp2_conn_get_pto(conn_.get());
    markGone();
}

void QuicConnection::enterDraining(End end, ngtcp2_tstamp now) {
    // Reached when the peer has closed. Nothing is sent in this phase; the state is kept only
    // until packets still under way have died out.
    phase_ = Phase::draining;
    end_ = end;
    closeDeadline_ = now + 3 * ngtcp2_conn_get_pto(conn_.get());
    markGone();
}

void QuicConnection::finish(End end) {
    phase_ = Phase::closed;
    // An end recorded earlier is the real cause and is kept.
    if (end_ == End::none) end_ = end;
    markGone();
}

void QuicConnection::markGone() {
    // A connection that ends during its handshake has no channel yet, so nobody needs to be told.
    if (channel_) channel_->markGone();
}

// ---- streams ----

QuicConnection::Stream* QuicConnection::findStream(std::int64_t id) {
    // Finds started streams only; those still waiting for an ID are in unstarted_.
    auto it = streams_.find(id);
    return it == streams_.end() ? nullptr : it->second.get();
}

QuicConnection::Stream& QuicConnection::newLocalStream(Stream::Role role, bool bidirectional) {
    auto stream = std::make_unique<Stream>();
    stream->role = role;
    stream->bidirectional = bidirectional;
    Stream& ref = *stream;
    // The stream is owned through a pointer that moves from unstarted_ to streams_ and later to
    // closedStreams_, while the object stays in place. That keeps the returned reference, and
    // control_, video_ and file_, valid on the way.
    unstarted_.push_back(std::move(stream));
    return ref;
}

void QuicConnection::startPendingStreams() {
    // The iterator advances in the body, because a stream that starts or fails is erased from the
    // list while a blocked one stays.
    for (auto it = unstarted_.begin(); it != unstarted_.end();) {
        Stream& stream = **it;
        std::int64_t id = -1;
        int rv = stream.bidirectional ? ngtcp2_conn_open_bidi_stream(conn_.get(), &id, nullptr)
                                      : ngtcp2_conn_open_uni_stream(conn_.get(), &id, nullptr);
        if (rv == NGTCP2_ERR_STREAM_ID_BLOCKED) {
            ++it;  // started when the client grants more streams
            continue;
        }
        // Ownership is taken before the erase, which would otherwise destroy the stream.
        std::unique_ptr<Stream> owned = std::move(*it);
        it = unstarted_.erase(it);
        if (rv != 0) {
            if (owned->role == Stream::Role::video)
                diagnostics_.status("didadivu_msquic_video_stream_start_failed", static_cast<std::uint32_t>(rv));
            // Bytes queued on a stream that will never send are reported as acknowledged, or the
            // channel would count them as outstanding for ever. The pointers are cleared next,
            // before the readiness is worked out from them.
            reportAcknowledged(*owned, owned->send.clear());
            if (owned.get() == control_) control_ = nullptr;
            if (owned.get() == video_) video_ = nullptr;
            if (owned.get() == file_) {
                file_ = nullptr;
                if (channel_) channel_->setFileStreamClosed(owned->fileSerial);
            }
            updateControlReadiness();
            continue;
        }
        owned->id = id;
        Stream* started = owned.get();
        streams_.emplace(id, std::move(owned));
        if (started->role == Stream::Role::video && started == video_) {
            // Once per connection any client opens: summarised per address.
            const std::string peer = remoteAddress().value_or(std::string());
            diagnostics_.statusOfPeer(peer, "didadivu_msquic_video_stream_opened", 0);
            channel_->setVideoStreamReady(true);
            diagnostics_.statusOfPeer(peer, "didadivu_msquic_video_stream_ready", 0);
        } else if (started->role == Stream::Role::file && started == file_) {
            // A file stream that was closed or replaced while it waited is no longer file_. It
            // still starts, so its queued bytes go out, but it is not announced.
            channel_->setFileStreamReady(started->fileSerial);
            diagnostics_.status("didadivu_msquic_file_stream_ready", 0);
        }
    }
}

QuicConnection::Stream* QuicConnection::controlSendStream() {
    // The server's own control stream comes first. Without it, replies go to the earliest client
    // stream still in the list that carried control data and can still be written.
    if (control_ != nullptr && control_->writable && !control_->send.finRequested()) return control_;
    for (Stream* stream : peerControl_)
        if (stream->writable && !stream->send.finRequested()) return stream;
    return nullptr;
}

void QuicConnection::updateControlReadiness() {
    if (channel_) channel_->setControlStreamReady(controlSendStream() != nullptr);
}

void QuicConnection::reportAcknowledged(Stream& stream, std::uint64_t bytes) {
    // A client's stream has no account until control data is sent on it, so the bare end of such a
    // stream is not counted.
    if (bytes == 0 || !channel_ || !stream.account) return;
    // Once a newer file stream was opened, bytes of an older one that is still finishing must not
    // count towards the new one.
    if (*stream.account == QuicOutboundStream::file && stream.fileSerial != fileSerial_) return;
    channel_->acknowledged(*stream.account, bytes);
}

void QuicConnection::releaseStream(Stream& stream) {
    // Keeps the counts and credits below from being given twice.
    if (stream.closed) return;
    stream.closed = true;
    if (stream.framer) {
        // The framer still holds bytes of an incomplete frame that were not credited. The stream's
        // own window ends with it, but the connection's window would stay smaller by that amount.
        std::size_t leftover = stream.framer->reset();
        if (leftover != 0) ngtcp2_conn_extend_max_offset(conn_.get(), leftover);
    }
    // Whatever was queued or unacknowledged will not be acknowledged now, so it is settled here in
    // one step.
    reportAcknowledged(stream, stream.send.clear());
    if (&stream == control_) control_ = nullptr;
    if (&stream == video_) {
        video_ = nullptr;
        if (channel_) channel_->setVideoStreamReady(false);
    }
    // The serial goes along because an old file stream may end while a newer one is in use.
    if (stream.role == Stream::Role::file && channel_) channel_->setFileStreamClosed(stream.fileSerial);
    if (&stream == file_) file_ = nullptr;
    // The list holds plain pointers, so the entry must go before the stream is freed, and before
    // the readiness is computed from the list.
    peerControl_.erase(std::remove(peerControl_.begin(), peerControl_.end(), &stream), peerControl_.end());
    updateControlReadiness();
}

void QuicConnection::creditBytes(std::int64_t id, std::uint64_t bytes) {
    if (bytes == 0) return;
    // Received bytes count against both windows. A stream that is already gone has no window left
    // to widen, but the connection's must get its bytes back in any case.
    if (findStream(id) != nullptr) ngtcp2_conn_extend_max_stream_offset(conn_.get(), id, bytes);
    ngtcp2_conn_extend_max_offset(conn_.get(), bytes);
}

void QuicConnection::applyPending(ngtcp2_tstamp now) {
    if (!channel_) return;
    channel_->collect(pending_);
    if (pending_.closeReason) {
        // The reason lives inside pending_, so it is moved out before the reset. Everything else
        // queued with it is dropped, since nothing can be sent after the close.
        std::string reason = std::move(*pending_.closeReason);
        pending_ = QuicConnectionChannel::Pending{};
        close(reason, now);
        return;
    }
    // The client's windows reopen for data the channel reports as consumed, so a reader that falls
    // behind holds the client back.
    for (const auto& [id, bytes] : pending_.consumed) creditBytes(id, bytes);
    pending_.consumed.clear();

    if (!pending_.control.empty()) {
        Stream* target = controlSendStream();
        for (auto& bytes : pending_.control) {
            if (target != nullptr) {
                // A client's stream standing in for the control stream gets its account here, so
                // its acknowledgements are counted as control bytes.
                target->account = QuicOutboundStream::control;
                target->send.append(std::move(bytes));
            } else {
                // With no stream to carry them the bytes are dropped, and reporting them as
                // acknowledged keeps the channel's count right. Video and file bytes below are
                // treated alike.
                channel_->acknowledged(QuicOutboundStream::control, bytes.size());
            }
        }
        pending_.control.clear();
    }
    for (auto& bytes : pending_.video) {
        if (video_ != nullptr && video_->writable)
            video_->send.append(std::move(bytes));
        else
            channel_->acknowledged(QuicOutboundStream::video, bytes.size());
    }
    pending_.video.clear();

    for (auto& command : pending_.file) {
        using Kind = QuicConnectionChannel::FileCommand::Kind;
        switch (command.kind) {
        case Kind::open:
            // The previous file stream is ended, not cut off: it remains in the stream table,
            // sends what it has queued and then its end.
            if (file_ != nullptr) file_->send.finish();
            fileSerial_ = command.serial;
            file_ = &newLocalStream(Stream::Role::file, true);
            file_->fileSerial = command.serial;
            file_->account = QuicOutboundStream::file;
            break;
        case Kind::bytes:
            // Bytes must match the serial of the current stream. Those of an older serial are
            // dropped without a report, because its count no longer applies; those of the current
            // serial that cannot be sent are reported.
            if (file_ != nullptr && file_->fileSerial == command.serial && file_->writable)
                file_->send.append(std::move(command.bytes));
            else if (command.serial == fileSerial_)
                channel_->acknowledged(QuicOutboundStream::file, command.bytes.size());
            break;
        case Kind::close:
            if (file_ != nullptr && file_->fileSerial == command.serial) {
                // The stream leaves file_ but goes on sending its queued bytes. The serial stays,
                // so their acknowledgements still count until another file stream opens.
                file_->send.finish();
                file_ = nullptr;
            }
            break;
        }
    }
    pending_.file.clear();

    for (auto& datagram : pending_.datagrams) {
        // The oldest datagram makes room: with a limit of 3 and a, b, c waiting, d leaves b, c, d.
        if (datagrams_.size() >= settings_.limits.datagramQueueEntries) datagrams_.pop_front();
        datagrams_.push_back(std::move(datagram));
    }
    pending_.datagrams.clear();
}

QuicConnection::Stream* QuicConnection::nextSendableStream(const std::vector<Stream*>& skip) {
    auto usable = [&](Stream* stream) {
        // An ID below zero means the stream has not started. The skip list holds streams already
        // offered to the packet being built, which is what lets the caller's loop come to an end.
        return stream != nullptr && !stream->closed && stream->id >= 0 && stream->writable && !stream->blocked &&
               stream->send.hasUnsent() && std::find(skip.begin(), skip.end(), stream) == skip.end();
    };
    // Control first, then the media and file streams, then everything else
    // (old file streams finishing, replies that end client streams).
    if (Stream* control = controlSendStream(); usable(control)) return control;
    if (usable(video_)) return video_;
    if (usable(file_)) return file_;
    for (auto& [id, stream] : streams_)
        if (usable(stream.get())) return stream.get();
    return nullptr;
}

void QuicConnection::writePackets(ngtcp2_tstamp now) {
    if (phase_ != Phase::handshaking && phase_ != Phase::established) return;
    // Done first, so that streams the client has just allowed can send in this same pass.
    startPendingStreams();
    // Flow control may block a stream by its own window or by the
    // connection's, and only the first announces its growth: every write pass
    // tries each stream again.
    for (auto& [id, stream] : streams_) stream->blocked = false;

    const std::size_t packetSize = std::min(maxPacketSize, ngtcp2_conn_get_path_max_tx_udp_payload_size(conn_.get()));
    const std::size_t quantum = ngtcp2_conn_get_send_quantum(conn_.get());
    // The quantum is how many bytes congestion control lets go in one burst. With 1200-byte
    // packets, 12000 bytes allow 10 packets, 65536 would allow 54 and is cut to 32, and anything
    // below 1200 still allows one.
    const std::size_t maxPackets = std::clamp<std::size_t>(quantum / packetSize, 1, maxBatchPackets);

    ngtcp2_path_storage storage;
    ngtcp2_path_storage_zero(&storage);
    ngtcp2_pkt_info info{};
    std::size_t batchBytes = 0, batchCount = 0, segment = 0, packets = 0;
    ngtcp2_vec vectors[maxVectors];

    auto flushBatch = [&] {
        if (batchBytes == 0) return;
        // A segment size is passed only when the buffer holds several packets, so that the owner
        // can tell where to split it; 0 stands for a single packet.
        owner_.transmit(storage.path.remote, txBuffer_.data(), batchBytes, batchCount > 1 ? segment : 0);
        batchBytes = batchCount = segment = 0;
    };

    while (packets < maxPackets) {
        // Packets of a batch lie back to back, as one send of several segments needs them.
        std::uint8_t* dest = txBuffer_.data() + batchBytes;
        std::vector<Stream*> tried;
        bool datagramTried = false;
        ngtcp2_ssize written = 0;
        // Each round adds one datagram or stream frame to the same packet. The library asks for
        // more while there is room, and the loop ends when the packet is complete or nothing can
        // be written.
        for (;;) {
            if (!datagramTried && !datagrams_.empty()) {
                ngtcp2_vec vector{datagrams_.front().data(), datagrams_.front().size()};
                int accepted = 0;
                ngtcp2_ssize n =
                    ngtcp2_conn_writev_datagram(conn_.get(), &storage.path, &info, dest, packetSize, &accepted,
                                                NGTCP2_WRITE_DATAGRAM_FLAG_MORE, nextDatagramId_, &vector, 1, now);
                if (accepted) {
                    // An accepted datagram is already in the packet, even if the packet is not
                    // finished, so it leaves the queue before the result is looked at.
                    datagrams_.pop_front();
                    ++nextDatagramId_;
                    if (channel_) channel_->datagramsSent(1);
                } else {
                    // It did not fit into this packet. It stays first in the queue for the next
                    // one, while stream data may fill the rest of this one.
                    datagramTried = true;
                }
                if (n == NGTCP2_ERR_WRITE_MORE) continue;
                if (n == NGTCP2_ERR_INVALID_ARGUMENT || n == NGTCP2_ERR_INVALID_STATE) {
                    // Larger than the client takes, or datagrams refused: drop it.
                    datagrams_.pop_front();
                    datagramTried = false;
                    continue;
                }
                if (n < 0) {
                    handleLibraryError(static_cast<int>(n), now);
                    return;
                }
                written = n;
                break;
            }

            Stream* stream = nextSendableStream(tried);
            ngtcp2_ssize datalen = -1;
            if (stream == nullptr) {
                // Writing without a stream and without the flag for more completes a packet that
                // was begun. It also carries acknowledgements, handshake data and probes when no
                // stream has anything to send.
                ngtcp2_ssize n =
                    ngtcp2_conn_writev_stream(conn_.get(), &storage.path, &info, dest, packetSize, &datalen,
                                              NGTCP2_WRITE_STREAM_FLAG_NONE, -1, nullptr, 0, now);
                if (n < 0) {
                    handleLibraryError(static_cast<int>(n), now);
                    return;
                }
                written = n;
                break;
            }
            std::size_t count = stream->send.unsentVectors(vectors, maxVectors);
            std::uint64_t offered = 0;
            for (std::size_t i = 0; i < count; ++i) offered += vectors[i].len;
            // The end may be sent only with the last byte. When the unsent data spans more pieces
            // than the vector array holds, the offer falls short of it and the end is left for a
            // later write.
            const bool fin = stream->send.finRequested() && offered == stream->send.unsentBytes();
            std::uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_MORE | (fin ? NGTCP2_WRITE_STREAM_FLAG_FIN : 0);
            ngtcp2_ssize n = ngtcp2_conn_writev_stream(conn_.get(), &storage.path, &info, dest, packetSize, &datalen,
                                                       flags, stream->id, vectors, count, now);
            // Noted whatever the result, so a stream is offered at most once per packet.
            tried.push_back(stream);
            // A negative length means that no frame of this stream went in, while zero can be a
            // bare end. Of 1000 bytes offered with the end, 600 taken mark 600 as sent and leave
            // the end unsent.
            if (datalen >= 0)
                stream->send.markSent(static_cast<std::uint64_t>(datalen),
                                      fin && static_cast<std::uint64_t>(datalen) == offered);
            if (n == NGTCP2_ERR_WRITE_MORE) continue;
            if (n == NGTCP2_ERR_STREAM_DATA_BLOCKED) {
                // Leaves the stream out of the following packets of this pass too, unless its
                // window grows in the meantime.
                stream->blocked = true;
                continue;
            }
            if (n == NGTCP2_ERR_STREAM_SHUT_WR || n == NGTCP2_ERR_STREAM_NOT_FOUND) {
                // The library takes no more data for this stream, so its queue is settled at once;
                // otherwise it would be offered again in every pass.
                stream->writable = false;
                reportAcknowledged(*stream, stream->send.clear());
                updateControlReadiness();
                continue;
            }
            if (n < 0) {
                handleLibraryError(static_cast<int>(n), now);
                return;
            }
            written = n;
            break;
        }
        // Nothing is waiting, or congestion control or pacing forbids sending now.
        if (written == 0) break;
        ++packets;
        // The first packet sets the segment size, and only the last of a batch may be shorter.
        // Packets of 1200, 1200 and 700 bytes go out as one buffer of 3100 with segment 1200.
        if (batchCount == 0) segment = static_cast<std::size_t>(written);
        batchBytes += static_cast<std::size_t>(written);
        ++batchCount;
        // Equal-sized packets go out together; a shorter one ends the batch.
        if (static_cast<std::size_t>(written) < segment || static_cast<std::size_t>(written) < packetSize ||
            batchCount == maxBatchPackets)
            flushBatch();
    }
    // Sends what is left when the pass stopped at its packet limit or ran out of data with an
    // unfinished batch.
    flushBatch();
    // Tells the library that the burst is over, from which it works out when pacing allows the
    // next one.
    ngtcp2_conn_update_pkt_tx_time(conn_.get(), now);
}

// ---- callbacks ----

int QuicConnection::onReceiveCryptoData(ngtcp2_conn* conn, ngtcp2_crypto_level level, std::uint64_t offset,
                                        const std::uint8_t* data, std::size_t size, void* user) {
    // Handshake-level data decrypts only with keys from our first answer.
    if (level == NGTCP2_CRYPTO_LEVEL_HANDSHAKE) {
        auto* self = static_cast<QuicConnection*>(user);
        // These two tell whether a half-open handshake is still moving. Data in Initial packets
        // leaves them untouched, since a client can send that without having received an answer.
        self->clientProgressed_ = true;
        self->lastProgressAt_ = self->receivingAt_;
    }
    return ngtcp2_crypto_recv_crypto_data_cb(conn, level, offset, data, size, user);
}

int QuicConnection::onHandshakeCompleted(ngtcp2_conn*, void* user) {
    return static_cast<QuicConnection*>(user)->handshakeCompleted();
}

int QuicConnection::handshakeCompleted() {
    phase_ = Phase::established;
    // Only noted here, inside a library callback; the owner collects it through
    // takeHandshakeCompleted() afterwards.
    handshakeCompletedEvent_ = true;
    ngtcp2_conn_set_keep_alive_timeout(conn_.get(), quicDuration(settings_.keepAliveInterval));

    QuicConnectionInfo info;
    info.generation = generation_;
    info.remoteAddress = formatSocketAddress(remote_.get());
    unsigned int count = 0;
    // The list belongs to the TLS session, so the client's own certificate, the first entry, is
    // copied. A client that sent none leaves both certificate fields unset.
    const gnutls_datum_t* peers = gnutls_certificate_get_peers(tls_.get(), &count);
    if (peers != nullptr && count > 0) {
        Support::Bytes der(peers[0].data, peers[0].data + peers[0].size);
        // Computed before the bytes are moved away below.
        info.peerCertificateFingerprint = DidadivuSecurity::FingerprintFormatter::sha256Fingerprint(der);
        info.peerCertificateDER = std::move(der);
    }
    channel_ = std::make_shared<QuicConnectionChannel>(std::move(info), settings_.limits, wake_, settings_.onInbound);
    const ngtcp2_transport_params* remote = ngtcp2_conn_get_remote_transport_params(conn_.get());
    // Without the client's parameters the limit is 0, which means no datagrams.
    channel_->setPeerDatagramLimit(remote != nullptr ? datagramPayloadLimit(remote->max_datagram_frame_size) : 0);
    return 0;
}

int QuicConnection::onReceiveStreamData(ngtcp2_conn*, std::uint32_t flags, std::int64_t id, std::uint64_t,
                                        const std::uint8_t* data, std::size_t size, void* user, void*) {
    return static_cast<QuicConnection*>(user)->receiveStreamData(id, flags, data, size);
}

int QuicConnection::receiveStreamData(std::int64_t id, std::uint32_t flags, const std::uint8_t* data,
                                      std::size_t size) {
    Stream* stream = findStream(id);
    if (stream == nullptr || !channel_) {
        // Data nobody will read is still credited, or it would use up the connection's window.
        creditBytes(id, size);
        return 0;
    }
    diagnostics_.verbose(
        "didadivu_msquic_stream_bytes_received",
        {{"bytes", std::to_string(size)}, {"flags", std::to_string(flags)}, {"stream", std::to_string(id)}});
    if (size > 0 && stream->carries == Stream::Carries::unknown) {
        // The first byte of a stream decides what it carries. The file tag is removed and credited
        // here because the framer does not see it; any other byte already belongs to the first
        // control frame and stays in the data.
        if (data[0] == DidadivuProtocol::fileChannelTag) {
            stream->carries = Stream::Carries::file;
            stream->framer.emplace(DidadivuTransportModule::maxFileChunkFrameLength);
            creditBytes(id, 1);
            ++data;
            --size;
        } else {
            stream->carries = Stream::Carries::control;
            stream->framer.emplace(DidadivuTransportModule::maxControlFrameLength);
            // Only streams the client opened join the fallback list; the server's own control
            // stream is found through control_.
            if (stream->role == Stream::Role::peer) {
                peerControl_.push_back(stream);
                updateControlReadiness();
            }
        }
    }
    if (size > 0 && stream->framer) {
        const bool control = stream->carries == Stream::Carries::control;
        StreamFramer::Sink sink;
        sink.frame = [&](Support::Bytes frame) {
            if (control)
                diagnostics_.verbose("didadivu_msquic_control_decoded", {{"bytes", std::to_string(frame.size())}});
            // The stream ID goes with the frame because consumed bytes come back from the channel
            // by stream ID.
            channel_->deliver(QuicInboundFrame{
                control ? QuicInboundFrame::Kind::control : QuicInboundFrame::Kind::fileChunk, id, std::move(frame)});
        };
        sink.oversized = [&](std::uint32_t length) {
            std::string detail = std::string(control ? "control message exceeds " : "file chunk frame exceeds ") +
                                 std::to_string(stream->framer->maxLength()) + " bytes";
            diagnostics_.verbose("didadivu_msquic_stream_decode_failed",
                                 {{"message", detail}, {"length", std::to_string(length)}});
            channel_->deliverError(TransportError::msquicUnavailable(detail));
        };
        // Only the count the framer returns is credited now. Bytes it still holds when the stream
        // ends are credited by the reset there.
        creditBytes(id, stream->framer->append(data, size, sink));
    }
    if (flags & NGTCP2_STREAM_DATA_FLAG_FIN) {
        if (stream->framer) {
            std::size_t leftover = stream->framer->reset();
            if (leftover != 0) {
                // Only the connection's window matters, as no more data can come on this stream.
                ngtcp2_conn_extend_max_offset(conn_.get(), leftover);
                diagnostics_.verbose("didadivu_msquic_stream_decode_failed",
                                     {{"message", "stream ended inside a frame"}, {"stream", std::to_string(id)}});
            }
        }
        // A client stream ends on both sides once the client ends its side,
        // which gives its stream credit back.
        if (stream->role == Stream::Role::peer && !stream->send.finRequested()) stream->send.finish();
    }
    return 0;
}

int QuicConnection::onAckedStreamData(ngtcp2_conn*, std::int64_t id, std::uint64_t offset, std::uint64_t length,
                                      void* user, void*) {
    auto* self = static_cast<QuicConnection*>(user);
    // A stream that is gone had its remaining bytes settled on release, so skipping it here avoids
    // counting them twice.
    if (Stream* stream = self->findStream(id))
        self->reportAcknowledged(*stream, stream->send.acknowledge(offset, length));
    return 0;
}

int QuicConnection::onStreamOpen(ngtcp2_conn*, std::int64_t id, void* user) {
    auto* self = static_cast<QuicConnection*>(user);
    auto stream = std::make_unique<Stream>();
    stream->id = id;
    // What the stream carries stays unknown until its first byte arrives, and it has no account
    // until control data is sent on it.
    stream->role = Stream::Role::peer;
    stream->bidirectional = ngtcp2_is_bidi_stream(id) != 0;
    self->streams_.emplace(id, std::move(stream));
    return 0;
}

int QuicConnection::onStreamClose(ngtcp2_conn* conn, std::uint32_t, std::int64_t id, std::uint64_t, void* user, void*) {
    auto* self = static_cast<QuicConnection*>(user);
    self->streamClosed(id);
    // The client's stream limit does not recover by itself. Without this a long connection would
    // run out of streams after the initial allowance.
    if (!ngtcp2_conn_is_local_stream(conn, id) && ngtcp2_is_bidi_stream(id))
        ngtcp2_conn_extend_max_streams_bidi(conn, 1);
    return 0;
}

void QuicConnection::streamClosed(std::int64_t id) {
    auto it = streams_.find(id);
    if (it == streams_.end()) return;
    releaseStream(*it->second);
    // Code further up the call stack may still hold a pointer to the stream, so it is kept until
    // the running operation clears the list.
    closedStreams_.push_back(std::move(it->second));
    streams_.erase(it);
}

int QuicConnection::onStreamReset(ngtcp2_conn*, std::int64_t id, std::uint64_t, std::uint64_t, void* user, void*) {
    auto* self = static_cast<QuicConnection*>(user);
    Stream* stream = self->findStream(id);
    if (stream == nullptr) return 0;
    if (stream->framer) {
        // The rest of the frame will not come, so the part received is dropped and credited to the
        // connection.
        std::size_t leftover = stream->framer->reset();
        if (leftover != 0) ngtcp2_conn_extend_max_offset(self->conn_.get(), leftover);
    }
    // The client gave up its side only; ending ours lets the stream close and frees its place in
    // the stream limit.
    if (stream->role == Stream::Role::peer && !stream->send.finRequested()) stream->send.finish();
    return 0;
}

int QuicConnection::onStreamStopSending(ngtcp2_conn* conn, std::int64_t id, std::uint64_t, void* user, void*) {
    auto* self = static_cast<QuicConnection*>(user);
    Stream* stream = self->findStream(id);
    if (stream == nullptr) return 0;
    // The client wants no more data on this stream, so the sending side is aborted and the queue
    // settled. The stream itself stays in the table until the library reports it closed.
    ngtcp2_conn_shutdown_stream_write(conn, id, 0);
    stream->writable = false;
    self->reportAcknowledged(*stream, stream->send.clear());
    if (stream == self->video_ && self->channel_) self->channel_->setVideoStreamReady(false);
    if (stream->role == Stream::Role::file && self->channel_) self->channel_->setFileStreamClosed(stream->fileSerial);
    // If this was the control stream, control may now move to a client's stream, or have none
    // left; the channel must know before it queues more.
    self->updateControlReadiness();
    return 0;
}

int QuicConnection::onExtendMaxStreamData(ngtcp2_conn*, std::int64_t id, std::uint64_t, void* user, void*) {
    if (Stream* stream = static_cast<QuicConnection*>(user)->findStream(id)) stream->blocked = false;
    return 0;
}

int QuicConnection::onExtendMaxLocalStreams(ngtcp2_conn*, std::uint64_t, void*) {
    // Waiting streams start in the next write.
    return 0;
}

void QuicConnection::onRandom(std::uint8_t* dest, std::size_t size, const ngtcp2_rand_ctx*) {
    // This callback cannot report a failure, and no exception may cross
    // ngtcp2: without a random source the process cannot go on safely.
    try {
        randomBytes(dest, size);
    } catch (...) {
        std::terminate();
    }
}

int QuicConnection::onNewConnectionId(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t size,
                                      void* user) {
    auto* self = static_cast<QuicConnection*>(user);
    cid->datalen = size;
    try {
        // Filled to the length the library asks for, which is also the length the reset token
        // below is computed over.
        randomBytes(cid->data, size);
    } catch (const std::system_error&) {
        return NGTCP2_ERR_CALLBACK_FAILURE;  // no exception may cross ngtcp2
    }
    if (ngtcp2_crypto_generate_stateless_reset_token(token, self->owner_.statelessResetSecret(),
                                                     self->owner_.statelessResetSecretSize(), cid) != 0)
        return NGTCP2_ERR_CALLBACK_FAILURE;
    // Packets may arrive under the new ID as soon as the client hears of it, so it is registered
    // before the callback returns.
    self->connectionIds_.push_back(*cid);
    self->owner_.associate(*cid, *self);
    return 0;
}

int QuicConnection::onRemoveConnectionId(ngtcp2_conn*, const ngtcp2_cid* cid, void* user) {
    auto* self = static_cast<QuicConnection*>(user);
    // The owner's table and connectionIds_ list the same IDs, so both drop a retired one together.
    self->owner_.dissociate(*cid);
    auto& ids = self->connectionIds_;
    ids.erase(std::remove_if(ids.begin(), ids.end(), [&](const ngtcp2_cid& id) { return ngtcp2_cid_eq(&id, cid); }),
              ids.end());
    return 0;
}

int QuicConnection::onReceiveDatagram(ngtcp2_conn*, std::uint32_t, const std::uint8_t*, std::size_t, void*) {
    // Datagrams from the client carry nothing the host reads.
    return 0;
}

int QuicConnection::onDatagramFinished(ngtcp2_conn*, std::uint64_t, void* user) {
    auto* self = static_cast<QuicConnection*>(user);
    // Lost and acknowledged datagrams end alike, since QUIC does not send a lost one again. Each
    // call settles one that writePackets() had reported as sent.
    if (self->channel_) self->channel_->datagramsFinished(1);
    return 0;
}

}  // namespace DidadivuTransport
