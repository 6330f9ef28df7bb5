/*
 * Runs a QUIC client over a UDP socket with ngtcp2 and GnuTLS, for driving a server from tests.
 * One I/O thread per engine owns the connection: it polls the socket, feeds packets to ngtcp2,
 * runs posted jobs and writes what is queued. Public calls either post a job to that thread or
 * read results under the engine's mutex, waiting on its condition variable. The engine must be
 * started before use, and one that was closed stays readable until the next connect replaces it.
 */
#include "DidadivuTransportTestSupport/QuicLoopbackClient.h"

#include <arpa/inet.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <netdb.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "DidadivuProtocol/ControlCodec.h"
#include "DidadivuSecurity/FingerprintFormatter.h"
#include "DidadivuTransport/TransportError.h"

namespace DidadivuTransport {

namespace {

using Clock = std::chrono::steady_clock;

// Time as ngtcp2 wants it, in nanoseconds. Every timestamp given to the connection must come from
// this one monotonic clock, since expiry times are compared with it.
ngtcp2_tstamp now() {
    return static_cast<ngtcp2_tstamp>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
}

// All setup and connection failures surface as the same error kind; only the detail text tells
// them apart.
[[noreturn]] void fail(const std::string& detail) { throw TransportError::msquicUnavailable(detail); }

// QUIC works only with TLS 1.3 and does not allow its compatibility mode, so both are fixed here.
constexpr const char* clientPriority =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:+CHACHA20-POLY1305:"
    "%DISABLE_TLS13_COMPAT_MODE";
constexpr std::size_t packetCapacity = 1500;

struct SessionFree {
    void operator()(gnutls_session_t s) const { gnutls_deinit(s); }
};
struct CredentialsFree {
    void operator()(gnutls_certificate_credentials_t c) const { gnutls_certificate_free_credentials(c); }
};
struct ConnFree {
    void operator()(ngtcp2_conn* c) const { ngtcp2_conn_del(c); }
};

// Outgoing bytes of one stream, kept in place until acknowledged.
struct OutgoingStream {
    // Offsets count from the start of the stream: `base` is where the first kept chunk begins,
    // `sent` is the next byte to hand to ngtcp2 and `end` is the total queued, with base <= sent
    // <= end. Chunks are not merged or moved, because ngtcp2 refers to their bytes until they are
    // acknowledged.
    std::deque<Support::Bytes> chunks;
    std::uint64_t base = 0, sent = 0, end = 0;
    bool fin = false, finSent = false, blocked = false;

    // A stream with all bytes sent still has work while its FIN is outstanding, which also covers
    // a stream ended without any data.
    bool hasUnsent() const { return sent < end || (fin && !finSent); }
    // Lists the unsent bytes without copying them, at most `capacity` pieces. With chunks of 10
    // and 20 bytes, base 0 and sent 15, the first chunk is passed over (10 <= 15) and the second
    // gives one piece that skips 5 bytes and holds 15.
    std::size_t vectors(ngtcp2_vec* out, std::size_t capacity) const {
        std::size_t count = 0;
        std::uint64_t offset = base;
        for (const auto& chunk : chunks) {
            if (count == capacity) break;
            if (offset + chunk.size() > sent) {
                std::uint64_t skip = sent > offset ? sent - offset : 0;
                out[count].base = const_cast<std::uint8_t*>(chunk.data()) + skip;
                out[count].len = chunk.size() - skip;
                ++count;
            }
            offset += chunk.size();
        }
        return count;
    }
    // Frees whole chunks only. With chunks of 10 and 20 bytes, an acknowledgement up to 25 drops
    // the first and moves `base` to 10; the second ends at 30 and stays, since part of it may have
    // to be sent again.
    void acknowledge(std::uint64_t upTo) {
        while (!chunks.empty() && base + chunks.front().size() <= upTo && base + chunks.front().size() <= sent) {
            base += chunks.front().size();
            chunks.pop_front();
        }
    }
};

// Whether a datagram holds, among its coalesced packets, a Handshake packet
// that carries a piece of the client's flight (more than acknowledgements).
bool carriesHandshakeFlight(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t acknowledgementsOnly = 256;
    // The top bit marks a long header, which carries its own length and so lets the loop step to
    // the next coalesced packet. A short-header packet has no length and ends the walk. For
    // example, an Initial packet of 150 bytes in all is skipped, then a Handshake packet with
    // length 700 behind it answers true.
    while (size > 0 && (data[0] & 0x80) != 0) {
        ngtcp2_pkt_hd header{};
        const ngtcp2_ssize headerSize = ngtcp2_pkt_decode_hd_long(&header, data, size);
        if (headerSize < 0) return false;
        if (header.type == NGTCP2_PKT_HANDSHAKE && header.len > acknowledgementsOnly) return true;
        const std::size_t packetSize = static_cast<std::size_t>(headerSize) + header.len;
        // A length that reaches past the datagram would make `size` wrap around below.
        if (packetSize > size) return false;
        data += packetSize;
        size -= packetSize;
    }
    return false;
}

bool isRetry(const std::uint8_t* data, std::size_t size) {
    ngtcp2_pkt_hd header{};
    return size > 0 && (data[0] & 0x80) != 0 && ngtcp2_pkt_decode_hd_long(&header, data, size) >= 0 &&
           header.type == NGTCP2_PKT_RETRY;
}

// What arrived on one stream. `held` shrinks when bytes are taken and stays empty when data is not
// retained; `total` only grows, so the two can differ.
struct IncomingStream {
    Support::Bytes held;
    std::uint64_t total = 0;
    bool finished = false;
};

}  // namespace

// The connection and its thread. After start(), the ngtcp2 connection and the members without a
// lock belong to the I/O thread; other threads reach them through post() or call(). An engine
// serves one connection and is not started again after stop().
class QuicLoopbackClient::Engine {
public:
    explicit Engine(const Options& options) : options_(options) {}
    ~Engine() { stop(false); }

    void connect(const std::string& host, int port, std::chrono::milliseconds timeout);
    void start(const std::string& host, int port, std::chrono::milliseconds timeout);
    void stop(bool sendClose);

    // Runs `job` on the I/O thread and waits for its result; an exception from the job is rethrown
    // here. Calling it from the I/O thread itself would wait forever. The task sits in a
    // shared_ptr because std::function needs something copyable and a packaged_task can only be
    // moved.
    template <class F>
    auto call(F job) -> decltype(job()) {
        using Result = decltype(job());
        auto task = std::make_shared<std::packaged_task<Result()>>(std::move(job));
        auto future = task->get_future();
        post([task] { (*task)(); });
        return future.get();
    }
    // Jobs run in the order posted. Once the thread has left its loop, or before it was started,
    // this throws instead of queueing a job that nobody would run.
    void post(std::function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            if (!running_) throw TransportError::msquicUnavailable("loopback client is not connected");
            jobs_.push_back(std::move(job));
        }
        wake();
    }

    // I/O-thread operations.
    std::optional<std::int64_t> openStream();
    void queueSend(std::int64_t id, Support::Bytes bytes, bool fin);
    void queueDatagram(Support::Bytes bytes) { datagrams_.push_back(std::move(bytes)); }
    void giveOwedCredit();
    // Returns 0 for a stream that is unknown or already closed, since closing removes its entry.
    std::uint64_t sentOffset(std::int64_t id) const {
        auto it = outgoing_.find(id);
        return it == outgoing_.end() ? 0 : it->second.sent;
    }

    const Options options_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    // Guarded by mutex_.
    bool running_ = false;
    bool connected_ = false;
    bool ended_ = false;
    std::optional<CloseInfo> closeInfo_;
    std::string failure_;
    std::map<std::int64_t, IncomingStream> incoming_;
    std::vector<std::int64_t> serverStreamOrder_;
    std::deque<Support::Bytes> receivedDatagrams_;
    Support::Bytes serverCertificate_;
    std::string protocol_;
    std::int64_t controlStream_ = -1;
    // These two are atomics so that the I/O thread and the callers can use them without taking the
    // mutex.
    std::atomic<bool> reading_{true};
    std::atomic<std::uint64_t> bidiLeft_{0};

private:
    // Makes the eventfd readable, which ends the poll in run() early. Without it a new job or a
    // stop could wait for up to a second.
    void wake() {
        std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(eventFd_, &one, sizeof one);
    }
    void run();
    void readPackets();
    // Hands one received packet to the connection; false once it ended.
    bool readPacket(const std::uint8_t* data, std::size_t size);
    // The held Retry, once its time came.
    void answerHeldRetry();
    void writePackets();
    void endWith(std::optional<CloseInfo> info, std::string failure);
    void setupTls();

    // Lets the ngtcp2 crypto helpers find the connection from the TLS session during the
    // handshake.
    static ngtcp2_conn* getConn(ngtcp2_crypto_conn_ref* ref) {
        return static_cast<Engine*>(ref->user_data)->conn_.get();
    }
    static int verifyServer(gnutls_session_t session);
    static int onHandshakeCompleted(ngtcp2_conn*, void* user);
    static int onStreamData(ngtcp2_conn*, std::uint32_t flags, std::int64_t id, std::uint64_t, const std::uint8_t* data,
                            std::size_t size, void* user, void*);
    static int onAcked(ngtcp2_conn*, std::int64_t id, std::uint64_t offset, std::uint64_t length, void* user, void*);
    static int onStreamClose(ngtcp2_conn*, std::uint32_t, std::int64_t id, std::uint64_t, void* user, void*);
    static int onExtendStreams(ngtcp2_conn* conn, std::uint64_t, void* user);
    static int onExtendStreamData(ngtcp2_conn*, std::int64_t id, std::uint64_t, void* user, void*);
    static int onDatagram(ngtcp2_conn*, std::uint32_t, const std::uint8_t* data, std::size_t size, void* user);
    static void onRandom(std::uint8_t* dest, std::size_t size, const ngtcp2_rand_ctx*) {
        gnutls_rnd(GNUTLS_RND_RANDOM, dest, size);
    }
    // Gives the connection a further random ID of the length ngtcp2 asks for, along with the
    // random token that belongs to it.
    static int onNewConnectionId(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t size, void*) {
        cid->datalen = size;
        gnutls_rnd(GNUTLS_RND_RANDOM, cid->data, size);
        gnutls_rnd(GNUTLS_RND_RANDOM, token, NGTCP2_STATELESS_RESET_TOKENLEN);
        return 0;
    }

    int fd_ = -1;
    int eventFd_ = -1;
    sockaddr_storage local_{}, remote_{};
    socklen_t localLength_ = 0, remoteLength_ = 0;
    // GnuTLS keeps a pointer to this member, so the engine must not move while the session lives.
    ngtcp2_crypto_conn_ref connRef_{};
    // Destroyed in reverse order: first the connection, which uses the session, then the session,
    // which uses the credentials. Keep these three in this order.
    std::unique_ptr<std::remove_pointer_t<gnutls_certificate_credentials_t>, CredentialsFree> credentials_;
    std::unique_ptr<std::remove_pointer_t<gnutls_session_t>, SessionFree> session_;
    std::unique_ptr<ngtcp2_conn, ConnFree> conn_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    bool sendCloseOnStop_ = false;
    std::deque<std::function<void()>> jobs_;  // guarded by mutex_
    // Used on the I/O thread only. An entry exists from the opening of a stream, or the first send
    // on it, until the stream closes.
    std::map<std::int64_t, OutgoingStream> outgoing_;
    std::deque<Support::Bytes> datagrams_;
    // Flow-control credit withheld while reading is off, per stream and for the whole connection;
    // giveOwedCredit() pays both back.
    std::map<std::int64_t, std::uint64_t> owedStreamCredit_;
    // Set when stream data arrived and waiters have not been woken for it yet.
    bool received_ = false;
    std::uint64_t owedConnectionCredit_ = 0;
    std::size_t packetsRead_ = 0;
    bool stalled_ = false;  // stallAfterFirstHandshakeDatagram took effect
    // answerOnlyRetryAfter: the Retry held until it is answered, and when.
    bool retrySeen_ = false;
    std::optional<Support::Bytes> heldRetry_;
    std::chrono::steady_clock::time_point retryDue_{};
};

// Prepares the TLS side before the connection exists. Credentials and session go into their owners
// right after creation, so that a failure further down releases them. GnuTLS does not copy the
// credentials, which therefore have to outlive the session.
void QuicLoopbackClient::Engine::setupTls() {
    gnutls_certificate_credentials_t credentials = nullptr;
    if (gnutls_certificate_allocate_credentials(&credentials) < 0) fail("gnutls credentials failed");
    credentials_.reset(credentials);
    // The client certificate is optional; without one the client has none to present.
    if (options_.certificate) {
        gnutls_datum_t cert{const_cast<unsigned char*>(options_.certificate->certificateDER.data()),
                            static_cast<unsigned>(options_.certificate->certificateDER.size())};
        gnutls_datum_t key{const_cast<unsigned char*>(options_.certificate->privateKeyDER.data()),
                           static_cast<unsigned>(options_.certificate->privateKeyDER.size())};
        if (int rv = gnutls_certificate_set_x509_key_mem2(credentials, &cert, &key, GNUTLS_X509_FMT_DER, nullptr, 0);
            rv < 0)
            fail(std::string("client certificate failed: ") + gnutls_strerror(rv));
    }
    gnutls_session_t session = nullptr;
    if (gnutls_init(&session, GNUTLS_CLIENT | GNUTLS_NO_END_OF_EARLY_DATA) < 0) fail("gnutls_init failed");
    session_.reset(session);
    if (ngtcp2_crypto_gnutls_configure_client_session(session) != 0) fail("QUIC client session setup failed");
    connRef_.get_conn = &Engine::getConn;
    connRef_.user_data = this;
    gnutls_session_set_ptr(session, &connRef_);
    if (gnutls_priority_set_direct(session, clientPriority, nullptr) < 0) fail("gnutls priority failed");
    gnutls_session_set_verify_function(session, &Engine::verifyServer);
    gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, credentials);
    // With an empty list no application protocol is offered at all.
    if (!options_.alpn.empty()) {
        gnutls_datum_t alpn{reinterpret_cast<unsigned char*>(const_cast<char*>(options_.alpn.data())),
                            static_cast<unsigned>(options_.alpn.size())};
        gnutls_alpn_set_protocols(session, &alpn, 1, 0);
    }
    // The name sent is "localhost" whatever host was connected to; 9 is its length.
    gnutls_server_name_set(session, GNUTLS_NAME_DNS, "localhost", 9);
}

// Called by GnuTLS during the handshake; a result other than 0 aborts it. With a pin, the SHA-256
// fingerprint of the first certificate must match after both are normalized. Without a pin,
// whatever certificate the server presents is accepted. It is stored only when accepted.
int QuicLoopbackClient::Engine::verifyServer(gnutls_session_t session) {
    auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(session));
    auto* self = static_cast<Engine*>(ref->user_data);
    unsigned int count = 0;
    const gnutls_datum_t* peers = gnutls_certificate_get_peers(session, &count);
    if (peers == nullptr || count == 0) return -1;
    Support::Bytes der(peers[0].data, peers[0].data + peers[0].size);
    if (self->options_.pinnedFingerprint) {
        std::string actual = DidadivuSecurity::FingerprintFormatter::normalized(
            DidadivuSecurity::FingerprintFormatter::sha256Fingerprint(der));
        std::string expected;
        try {
            expected = DidadivuSecurity::FingerprintFormatter::normalized(*self->options_.pinnedFingerprint);
        } catch (...) {
            // A pin that cannot be normalized counts as a mismatch. The exception is stopped here
            // because it must not travel through the C library that called this function.
            return -1;
        }
        if (actual != expected) return -1;
    }
    std::lock_guard lock(self->mutex_);
    self->serverCertificate_ = std::move(der);
    return 0;
}

// Starts the thread and blocks until the handshake completes, the connection ends or the time is
// up. On failure the engine is stopped before the error is thrown.
void QuicLoopbackClient::Engine::connect(const std::string& host, int port, std::chrono::milliseconds timeout) {
    start(host, port, timeout);
    std::unique_lock lock(mutex_);
    // The predicate also watches `ended_`, so a rejected handshake is reported at once instead of
    // after the whole timeout.
    bool done = changed_.wait_for(lock, timeout, [&] { return connected_ || ended_; });
    if (connected_) return;
    std::string detail = !done ? "TLS handshake timed out" : failure_.empty() ? "TLS handshake failed" : failure_;
    // stop() takes this mutex and joins a thread that also takes it, so holding the lock here
    // would deadlock.
    lock.unlock();
    stop(false);
    fail(detail);
}

// Resolves the address, opens the socket, sets up TLS and the connection, then launches the I/O
// thread without waiting for the handshake. If a step throws, the destructor closes whatever
// descriptors were opened by then.
void QuicLoopbackClient::Engine::start(const std::string& host, int port, std::chrono::milliseconds timeout) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || found == nullptr)
        fail("cannot resolve " + host);
    std::memcpy(&remote_, found->ai_addr, found->ai_addrlen);
    remoteLength_ = found->ai_addrlen;
    freeaddrinfo(found);

    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) fail("socket failed");
    // Asks for an 8 MiB receive buffer (8 << 20), so that a burst from the server is less likely
    // to be lost before the thread reads it.
    int size = 8 << 20;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    if (!options_.bindAddress.empty()) {
        // The port stays 0, so the system picks a free one on the given address.
        sockaddr_in local{};
        local.sin_family = AF_INET;
        if (::inet_pton(AF_INET, options_.bindAddress.c_str(), &local.sin_addr) != 1 ||
            ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
            fail("cannot bind to " + options_.bindAddress);
    }
    // Connecting a UDP socket sends nothing. It fixes the peer, so send() needs no address and
    // recv() delivers only datagrams from the server.
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&remote_), remoteLength_) != 0) fail("connect failed");
    // Read after connecting, because only then are the local address and port settled; ngtcp2
    // needs them as half of the path.
    localLength_ = sizeof local_;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local_), &localLength_);
    eventFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (eventFd_ < 0) fail("eventfd failed");

    setupTls();

    ngtcp2_callbacks callbacks{};
    callbacks.client_initial = ngtcp2_crypto_client_initial_cb;
    callbacks.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
    callbacks.handshake_completed = &Engine::onHandshakeCompleted;
    callbacks.encrypt = ngtcp2_crypto_encrypt_cb;
    callbacks.decrypt = ngtcp2_crypto_decrypt_cb;
    callbacks.hp_mask = ngtcp2_crypto_hp_mask_cb;
    callbacks.recv_stream_data = &Engine::onStreamData;
    callbacks.acked_stream_data_offset = &Engine::onAcked;
    callbacks.stream_close = &Engine::onStreamClose;
    callbacks.recv_retry = ngtcp2_crypto_recv_retry_cb;
    callbacks.extend_max_local_streams_bidi = &Engine::onExtendStreams;
    callbacks.rand = &Engine::onRandom;
    callbacks.get_new_connection_id = &Engine::onNewConnectionId;
    callbacks.update_key = ngtcp2_crypto_update_key_cb;
    callbacks.extend_max_stream_data = &Engine::onExtendStreamData;
    callbacks.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
    callbacks.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
    callbacks.recv_datagram = &Engine::onDatagram;
    callbacks.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
    callbacks.version_negotiation = ngtcp2_crypto_version_negotiation_cb;

    // Both IDs are random. QUIC wants at least 8 bytes for the first destination ID and allows at
    // most 20 for either.
    ngtcp2_cid dcid, scid;
    dcid.datalen = 18;
    scid.datalen = 18;
    gnutls_rnd(GNUTLS_RND_RANDOM, dcid.data, dcid.datalen);
    gnutls_rnd(GNUTLS_RND_RANDOM, scid.data, scid.datalen);
    ngtcp2_settings settings;
    ngtcp2_settings_default(&settings);
    settings.initial_ts = now();
    // The same limit that connect() waits for also applies inside ngtcp2, so a handshake begun
    // through startConnecting() ends by itself as well.
    settings.handshake_timeout = static_cast<ngtcp2_duration>(timeout.count()) * NGTCP2_MILLISECONDS;
    ngtcp2_transport_params params;
    ngtcp2_transport_params_default(&params);
    params.initial_max_streams_bidi = options_.serverBidiStreams;
    params.initial_max_streams_uni = options_.serverUniStreams;
    // One window applies to each kind of stream. These are starting values: onStreamData() extends
    // them as data arrives, unless reading is switched off.
    params.initial_max_stream_data_bidi_local = options_.streamWindow;
    params.initial_max_stream_data_bidi_remote = options_.streamWindow;
    params.initial_max_stream_data_uni = options_.streamWindow;
    params.initial_max_data = options_.connectionWindow;
    params.max_idle_timeout = static_cast<ngtcp2_duration>(options_.idleTimeout.count()) * NGTCP2_MILLISECONDS;
    params.max_datagram_frame_size = options_.maxDatagramFrameSize;
    ngtcp2_path path{{reinterpret_cast<sockaddr*>(&local_), localLength_},
                     {reinterpret_cast<sockaddr*>(&remote_), remoteLength_},
                     nullptr};
    ngtcp2_conn* conn = nullptr;
    if (int rv = ngtcp2_conn_client_new(&conn, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &callbacks, &settings, &params,
                                        nullptr, this);
        rv != 0)
        fail(std::string("ngtcp2_conn_client_new failed: ") + ngtcp2_strerror(rv));
    // From here the owner deletes the connection; the session is attached without handing over its
    // ownership.
    conn_.reset(conn);
    ngtcp2_conn_set_tls_native_handle(conn, session_.get());

    {
        // Set before the thread exists: run() sets it to false when it finishes, and a later
        // assignment here could overwrite that.
        std::lock_guard lock(mutex_);
        running_ = true;
    }
    thread_ = std::thread([this] { run(); });
}

// Ends the thread, then marks the engine as ended and wakes all waiters. May be called again: the
// second time there is no thread to join and both descriptors are -1, so a later `sendClose` no
// longer has an effect.
void QuicLoopbackClient::Engine::stop(bool sendClose) {
    {
        // Stored before `stopping_`, so that the thread finds the right choice when it leaves its
        // loop.
        std::lock_guard lock(mutex_);
        sendCloseOnStop_ = sendClose;
    }
    stopping_ = true;
    if (eventFd_ >= 0) wake();
    if (thread_.joinable()) thread_.join();
    {
        std::lock_guard lock(mutex_);
        running_ = false;
        ended_ = true;
    }
    changed_.notify_all();
    // Closed only after the join, since the thread polls and sends on these descriptors.
    if (fd_ >= 0) ::close(fd_);
    if (eventFd_ >= 0) ::close(eventFd_);
    fd_ = eventFd_ = -1;
}

// Records why the connection ended and wakes the waiters. Only the first call counts, so a later
// error that merely follows from the end does not replace the real cause. `info` is given only for
// a close by the server.
void QuicLoopbackClient::Engine::endWith(std::optional<CloseInfo> info, std::string failure) {
    {
        std::lock_guard lock(mutex_);
        if (ended_) return;
        ended_ = true;
        if (info) closeInfo_ = std::move(info);
        failure_ = std::move(failure);
    }
    changed_.notify_all();
}

// The I/O thread. One pass waits for a packet, a wake-up or a timer, reads, runs the jobs, serves
// expired timers and writes last, so that acknowledgements and data queued in this pass leave at
// once.
void QuicLoopbackClient::Engine::run() {
    // Sends the first handshake packet; without it the server would have nothing to answer.
    writePackets();
    while (!stopping_) {
        ngtcp2_tstamp expiry = ngtcp2_conn_get_expiry(conn_.get());
        ngtcp2_tstamp t = now();
        // No timer gives 1000 ms, a timer already due gives 0. Otherwise the wait is rounded up so
        // that poll does not return just before the timer: 1,500,000 ns gives (1,500,000 +
        // 999,999) / 1,000,000 = 2 ms. The cap of 1000 also keeps the value within an int.
        int timeoutMs = expiry == UINT64_MAX ? 1000
                        : expiry <= t
                            ? 0
                            : static_cast<int>(std::min<std::uint64_t>((expiry - t + 999999) / 1000000, 1000));
        // A held Retry is not a timer ngtcp2 knows of, so the wait is shortened to its due time,
        // and to 0 if that has passed.
        if (heldRetry_) {
            const auto wait =
                std::chrono::ceil<std::chrono::milliseconds>(retryDue_ - std::chrono::steady_clock::now());
            timeoutMs = std::min(timeoutMs, static_cast<int>(std::max<std::int64_t>(wait.count(), 0)));
        }
        pollfd fds[2] = {{fd_, POLLIN, 0}, {eventFd_, POLLIN, 0}};
        ::poll(fds, 2, timeoutMs);
        if (fds[1].revents & POLLIN) {
            // Reading resets the counter; otherwise the eventfd would stay readable and every poll
            // would return immediately.
            std::uint64_t value;
            [[maybe_unused]] ssize_t n = ::read(eventFd_, &value, sizeof value);
        }
        if (stopping_) break;
        {
            bool ended;
            {
                std::lock_guard lock(mutex_);
                ended = ended_;
            }
            if (ended) {
                // Run jobs so waiting callers are answered, then idle until stopped.
                std::deque<std::function<void()>> jobs;
                {
                    std::lock_guard lock(mutex_);
                    jobs.swap(jobs_);
                }
                for (auto& job : jobs) job();
                // The connection is over: nothing more is read or written, but the thread stays to
                // answer calls such as sentByteCount() until stop().
                continue;
            }
        }
        readPackets();
        answerHeldRetry();
        // The queue is swapped out so that jobs run without the mutex. They may lock it
        // themselves, and other threads can keep posting; what they post now runs in the next
        // pass.
        std::deque<std::function<void()>> jobs;
        {
            std::lock_guard lock(mutex_);
            jobs.swap(jobs_);
        }
        for (auto& job : jobs) job();
        // Lost packets, the handshake limit and the idle limit are all timers in ngtcp2. A result
        // other than 0 means the connection cannot go on.
        if (ngtcp2_conn_get_expiry(conn_.get()) <= now()) {
            int rv = ngtcp2_conn_handle_expiry(conn_.get(), now());
            if (rv != 0) {
                endWith(std::nullopt, std::string("connection ended: ") + ngtcp2_strerror(rv));
                continue;
            }
        }
        writePackets();
    }
    bool sendClose;
    bool ended;
    {
        // Clearing `running_` under the same mutex that post() checks means no job can be added
        // after the final swap below, so no call() is left waiting.
        std::lock_guard lock(mutex_);
        sendClose = sendCloseOnStop_;
        ended = ended_;
        running_ = false;
    }
    // Tells the server about the close with application error code 0. It is skipped when the
    // connection has already ended, and when the caller wants to vanish silently.
    if (sendClose && !ended) {
        ngtcp2_connection_close_error error;
        ngtcp2_connection_close_error_default(&error);
        ngtcp2_connection_close_error_set_application_error(&error, 0, nullptr, 0);
        ngtcp2_path_storage storage;
        ngtcp2_path_storage_zero(&storage);
        ngtcp2_pkt_info info{};
        std::uint8_t packet[packetCapacity];
        ngtcp2_ssize n =
            ngtcp2_conn_write_connection_close(conn_.get(), &storage.path, &info, packet, sizeof packet, &error, now());
        if (n > 0) [[maybe_unused]]
            ssize_t sent = ::send(fd_, packet, static_cast<std::size_t>(n), 0);
    }
    // Answer callers still waiting for a job.
    std::deque<std::function<void()>> jobs;
    {
        std::lock_guard lock(mutex_);
        jobs.swap(jobs_);
    }
    for (auto& job : jobs) job();
}

// Drains the socket, at most 1024 datagrams per pass so that jobs and timers get their turn.
// Stream data only sets `received_`; waiters are woken together, which avoids a wake-up for every
// packet.
void QuicLoopbackClient::Engine::readPackets() {
    std::uint8_t buffer[65536];
    auto wakeWaiters = [this] {
        if (std::exchange(received_, false)) {
            std::lock_guard lock(mutex_);
            changed_.notify_all();
        }
    };
    for (int i = 0; i < 1024; ++i) {
        // Acknowledge and wake waiters regularly, not only after a long burst.
        if (i % 16 == 15) {
            writePackets();
            wakeWaiters();
        }
        ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        // Usually the socket is simply empty. Other receive errors are treated the same way; a
        // dead connection shows up through the ngtcp2 timers.
        if (n < 0) {
            wakeWaiters();
            return;
        }
        // In this mode the connection gets to see a single packet, the first Retry, and that only
        // after the delay. Everything else is read and dropped, also after the Retry was answered.
        if (options_.answerOnlyRetryAfter) {
            if (!retrySeen_ && isRetry(buffer, static_cast<std::size_t>(n))) {
                retrySeen_ = true;
                heldRetry_ = Support::Bytes(buffer, buffer + n);
                retryDue_ = std::chrono::steady_clock::now() + *options_.answerOnlyRetryAfter;
            }
            continue;
        }
        // Dropped packets are still taken off the socket, so poll does not spin, but they are not
        // acknowledged. With stallAfterPackets at 3, the first three packets are processed and the
        // fourth and later ones vanish.
        if (stalled_ || (options_.stallAfterPackets && packetsRead_ >= *options_.stallAfterPackets)) continue;
        ++packetsRead_;
        if (!readPacket(buffer, static_cast<std::size_t>(n))) return;
    }
}

// Feeds the held Retry to the connection once it is due. The reply is written at the end of the
// same pass of run().
void QuicLoopbackClient::Engine::answerHeldRetry() {
    if (!heldRetry_ || std::chrono::steady_clock::now() < retryDue_) return;
    const Support::Bytes retry = std::move(*heldRetry_);
    heldRetry_.reset();
    readPacket(retry.data(), retry.size());
}

// The callbacks for stream data, acknowledgements and datagrams run inside ngtcp2_conn_read_pkt(),
// on this thread and without the mutex held, which is why they can lock it.
bool QuicLoopbackClient::Engine::readPacket(const std::uint8_t* data, std::size_t size) {
    ngtcp2_path path{{reinterpret_cast<sockaddr*>(&local_), localLength_},
                     {reinterpret_cast<sockaddr*>(&remote_), remoteLength_},
                     nullptr};
    ngtcp2_pkt_info info{};
    int rv = ngtcp2_conn_read_pkt(conn_.get(), &path, &info, data, size, now());
    if (rv == 0) return true;
    CloseInfo close;
    ngtcp2_connection_close_error error;
    ngtcp2_conn_get_connection_close_error(conn_.get(), &error);
    // Draining means that the server sent a close. Only this case fills in a CloseInfo; other
    // errors leave just the failure text.
    if (rv == NGTCP2_ERR_DRAINING) {
        close.byPeer = true;
        close.application = error.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION;
        close.errorCode = error.error_code;
        if (error.reason != nullptr) close.reason.assign(reinterpret_cast<const char*>(error.reason), error.reasonlen);
        endWith(close, "connection closed by the server: " + close.reason);
    } else {
        endWith(std::nullopt, std::string("connection failed: ") + ngtcp2_strerror(rv));
    }
    return false;
}

// Fills and sends up to 64 packets. Each packet takes queued datagrams first, then data of several
// streams, until ngtcp2 says it is complete. Stops when there is nothing to send or congestion
// control allows no more.
void QuicLoopbackClient::Engine::writePackets() {
    std::uint8_t packet[packetCapacity];
    ngtcp2_vec vectors[16];
    if (stalled_) return;
    // Blocked by the stream's window or the connection's: try again each pass.
    for (auto& [id, stream] : outgoing_) stream.blocked = false;
    for (int packets = 0; packets < 64; ++packets) {
        ngtcp2_path_storage storage;
        ngtcp2_path_storage_zero(&storage);
        ngtcp2_pkt_info info{};
        ngtcp2_ssize written = 0;
        // Streams already offered for the current packet. Each gets one turn per packet, so the
        // inner loop ends and one stream cannot keep the others out.
        std::vector<std::int64_t> tried;
        bool datagramTried = false;
        for (;;) {
            if (!datagramTried && !datagrams_.empty()) {
                ngtcp2_vec vector{datagrams_.front().data(), datagrams_.front().size()};
                int accepted = 0;
                ngtcp2_ssize n =
                    ngtcp2_conn_writev_datagram(conn_.get(), &storage.path, &info, packet, sizeof packet, &accepted,
                                                NGTCP2_WRITE_DATAGRAM_FLAG_MORE, 0, &vector, 1, now());
                // A datagram that did not fit stays at the front for a later packet and is not
                // offered to this one again.
                if (accepted)
                    datagrams_.pop_front();
                else
                    datagramTried = true;
                // Not an error: the packet has room left and ngtcp2 expects another write call to
                // go on filling it.
                if (n == NGTCP2_ERR_WRITE_MORE) continue;
                if (n < 0) {
                    // The datagram is dropped rather than retried. If it was too large for the
                    // peer, or the peer takes no datagrams, the loop goes on with the next one;
                    // any other error ends the connection.
                    if (!accepted && !datagrams_.empty()) datagrams_.pop_front();
                    datagramTried = false;
                    if (n == NGTCP2_ERR_INVALID_ARGUMENT || n == NGTCP2_ERR_INVALID_STATE) continue;
                    endWith(std::nullopt,
                            std::string("datagram write failed: ") + ngtcp2_strerror(static_cast<int>(n)));
                    return;
                }
                written = n;
                break;
            }
            auto it = std::find_if(outgoing_.begin(), outgoing_.end(), [&](const auto& entry) {
                return entry.second.hasUnsent() && !entry.second.blocked &&
                       std::find(tried.begin(), tried.end(), entry.first) == tried.end();
            });
            ngtcp2_ssize datalen = -1;
            if (it == outgoing_.end()) {
                // No stream is left to offer. The call with stream -1 completes a packet begun
                // above, or builds one for acknowledgements, handshake data and other control
                // frames; it returns 0 when there is nothing to send.
                written = ngtcp2_conn_writev_stream(conn_.get(), &storage.path, &info, packet, sizeof packet, &datalen,
                                                    NGTCP2_WRITE_STREAM_FLAG_NONE, -1, nullptr, 0, now());
                break;
            }
            OutgoingStream& stream = it->second;
            tried.push_back(it->first);
            std::size_t count = stream.vectors(vectors, 16);
            std::uint64_t offered = 0;
            for (std::size_t i = 0; i < count; ++i) offered += vectors[i].len;
            // The FIN may go along only if this offer reaches the end of the stream. With 20
            // unsent chunks, the first offer covers 16 and must not carry it.
            bool fin = stream.fin && stream.sent + offered == stream.end;
            ngtcp2_ssize n =
                ngtcp2_conn_writev_stream(conn_.get(), &storage.path, &info, packet, sizeof packet, &datalen,
                                          NGTCP2_WRITE_STREAM_FLAG_MORE | (fin ? NGTCP2_WRITE_STREAM_FLAG_FIN : 0),
                                          it->first, vectors, count, now());
            // A negative value means that no stream data went into the packet. 0 is valid, as for
            // a bare FIN. ngtcp2 may take less than was offered, and then the FIN was not sent
            // either and is offered again.
            if (datalen >= 0) {
                stream.sent += static_cast<std::uint64_t>(datalen);
                if (fin && static_cast<std::uint64_t>(datalen) == offered) stream.finSent = true;
            }
            if (n == NGTCP2_ERR_WRITE_MORE) continue;
            // The peer's window for this stream is used up; other streams can still fill the
            // packet.
            if (n == NGTCP2_ERR_STREAM_DATA_BLOCKED) {
                stream.blocked = true;
                continue;
            }
            // The stream can no longer be written, so its remaining bytes are discarded without an
            // error to the sender.
            if (n == NGTCP2_ERR_STREAM_SHUT_WR || n == NGTCP2_ERR_STREAM_NOT_FOUND) {
                outgoing_.erase(it);
                continue;
            }
            written = n;
            break;
        }
        if (written < 0) {
            endWith(std::nullopt, std::string("write failed: ") + ngtcp2_strerror(static_cast<int>(written)));
            return;
        }
        // Nothing to send, or sending is not allowed at the moment; a timer or an incoming packet
        // brings the thread back here.
        if (written == 0) break;
        [[maybe_unused]] ssize_t sent = ::send(fd_, packet, static_cast<std::size_t>(written), 0);
        // Checked after sending, so the server does receive this one datagram. From then on the
        // client writes nothing and ignores what arrives.
        if (options_.stallAfterFirstHandshakeDatagram && ngtcp2_conn_get_handshake_completed(conn_.get()) &&
            carriesHandshakeFlight(packet, static_cast<std::size_t>(written))) {
            stalled_ = true;
            return;
        }
    }
    // Tells ngtcp2 when this burst went out, which it needs for pacing the next one.
    ngtcp2_conn_update_pkt_tx_time(conn_.get(), now());
}

// Returns nullopt when the server's stream limit is reached. The entry is created right away, but
// the server learns of the stream only when bytes or a FIN are sent on it.
std::optional<std::int64_t> QuicLoopbackClient::Engine::openStream() {
    std::int64_t id = -1;
    if (ngtcp2_conn_open_bidi_stream(conn_.get(), &id, nullptr) != 0) return std::nullopt;
    outgoing_[id];
    bidiLeft_ = ngtcp2_conn_get_streams_bidi_left(conn_.get());
    return id;
}

// Only queues; the next writePackets() sends. Empty bytes add no chunk, so an empty send with
// `fin` ends the stream. An ID that ngtcp2 does not know is dropped when it is written.
void QuicLoopbackClient::Engine::queueSend(std::int64_t id, Support::Bytes bytes, bool fin) {
    OutgoingStream& stream = outgoing_[id];
    if (!bytes.empty()) {
        stream.end += bytes.size();
        stream.chunks.push_back(std::move(bytes));
    }
    if (fin) stream.fin = true;
}

// Pays back what onStreamData() withheld and clears the debt, so that credit is not granted twice.
// Runs as a job, because it touches the connection.
void QuicLoopbackClient::Engine::giveOwedCredit() {
    for (const auto& [id, bytes] : owedStreamCredit_) ngtcp2_conn_extend_max_stream_offset(conn_.get(), id, bytes);
    owedStreamCredit_.clear();
    ngtcp2_conn_extend_max_offset(conn_.get(), owedConnectionCredit_);
    owedConnectionCredit_ = 0;
}

// Opens the client's first stream and publishes its ID, the protocol and `connected_` under one
// lock, so whoever sees the connection as established also sees the other two. If the stream
// cannot be opened, the ID stays -1.
int QuicLoopbackClient::Engine::onHandshakeCompleted(ngtcp2_conn* conn, void* user) {
    auto* self = static_cast<Engine*>(user);
    gnutls_datum_t protocol{nullptr, 0};
    std::string selected;
    if (gnutls_alpn_get_selected_protocol(self->session_.get(), &protocol) == 0)
        selected.assign(reinterpret_cast<const char*>(protocol.data), protocol.size);
    // The client's own control stream.
    std::int64_t id = -1;
    if (ngtcp2_conn_open_bidi_stream(conn, &id, nullptr) == 0) self->outgoing_[id];
    self->bidiLeft_ = ngtcp2_conn_get_streams_bidi_left(conn);
    {
        std::lock_guard lock(self->mutex_);
        self->connected_ = true;
        self->protocol_ = selected;
        self->controlStream_ = id;
    }
    self->changed_.notify_all();
    return 0;
}

// Counts the data and stores it if wanted. While reading is on, the window is reopened by `size`
// at once, whether or not a test takes the bytes. While it is off, the server runs dry: with a
// window of 1000 bytes it can send 1000 and then has to wait for giveOwedCredit().
int QuicLoopbackClient::Engine::onStreamData(ngtcp2_conn* conn, std::uint32_t flags, std::int64_t id, std::uint64_t,
                                             const std::uint8_t* data, std::size_t size, void* user, void*) {
    auto* self = static_cast<Engine*>(user);
    if (self->reading_) {
        ngtcp2_conn_extend_max_stream_offset(conn, id, size);
        ngtcp2_conn_extend_max_offset(conn, size);
    } else {
        self->owedStreamCredit_[id] += size;
        self->owedConnectionCredit_ += size;
    }
    {
        std::lock_guard lock(self->mutex_);
        auto [it, fresh] = self->incoming_.try_emplace(id);
        // Streams the server opened are listed once, in the order in which their first data
        // arrived.
        if (fresh && !ngtcp2_conn_is_local_stream(conn, id)) self->serverStreamOrder_.push_back(id);
        it->second.total += size;
        if (self->options_.retainStreamData) it->second.held.insert(it->second.held.end(), data, data + size);
        if (flags & NGTCP2_STREAM_DATA_FLAG_FIN) it->second.finished = true;
    }
    // A stream the server opened and ended is ended from this side too, so
    // it closes and its credit returns to the server.
    if ((flags & NGTCP2_STREAM_DATA_FLAG_FIN) && !ngtcp2_conn_is_local_stream(conn, id) && ngtcp2_is_bidi_stream(id))
        self->queueSend(id, {}, true);
    // Waiters are woken once per batch of packets (readPackets).
    self->received_ = true;
    return 0;
}

// Acknowledged ranges are reported in order without gaps, so their end is enough to release
// chunks.
int QuicLoopbackClient::Engine::onAcked(ngtcp2_conn*, std::int64_t id, std::uint64_t offset, std::uint64_t length,
                                        void* user, void*) {
    auto* self = static_cast<Engine*>(user);
    auto it = self->outgoing_.find(id);
    if (it != self->outgoing_.end()) it->second.acknowledge(offset + length);
    return 0;
}

int QuicLoopbackClient::Engine::onStreamClose(ngtcp2_conn* conn, std::uint32_t, std::int64_t id, std::uint64_t,
                                              void* user, void*) {
    auto* self = static_cast<Engine*>(user);
    self->outgoing_.erase(id);
    // Allows the server one new bidirectional stream for each one that closed; otherwise it could
    // open only the initial number during the whole connection.
    if (!ngtcp2_conn_is_local_stream(conn, id) && ngtcp2_is_bidi_stream(id))
        ngtcp2_conn_extend_max_streams_bidi(conn, 1);
    self->bidiLeft_ = ngtcp2_conn_get_streams_bidi_left(conn);
    {
        std::lock_guard lock(self->mutex_);
        // Creates the entry if no data ever came, so streamFinished() is also true for a stream
        // that closed empty.
        self->incoming_[id].finished = true;
    }
    self->changed_.notify_all();
    return 0;
}

// The server raised the number of streams this client may open.
int QuicLoopbackClient::Engine::onExtendStreams(ngtcp2_conn* conn, std::uint64_t, void* user) {
    static_cast<Engine*>(user)->bidiLeft_ = ngtcp2_conn_get_streams_bidi_left(conn);
    static_cast<Engine*>(user)->changed_.notify_all();
    return 0;
}

// New window for a blocked stream: it may be offered again, even within the current round of
// writing.
int QuicLoopbackClient::Engine::onExtendStreamData(ngtcp2_conn*, std::int64_t id, std::uint64_t, void* user, void*) {
    auto* self = static_cast<Engine*>(user);
    auto it = self->outgoing_.find(id);
    if (it != self->outgoing_.end()) it->second.blocked = false;
    return 0;
}

int QuicLoopbackClient::Engine::onDatagram(ngtcp2_conn*, std::uint32_t, const std::uint8_t* data, std::size_t size,
                                           void* user) {
    auto* self = static_cast<Engine*>(user);
    {
        std::lock_guard lock(self->mutex_);
        // Keeps the newest 4096 datagrams. If none is taken, the 4097th pushes out the first, so
        // an idle test does not use more and more memory.
        if (self->receivedDatagrams_.size() >= 4096) self->receivedDatagrams_.pop_front();
        self->receivedDatagrams_.emplace_back(data, data + size);
    }
    self->changed_.notify_all();
    return 0;
}

// ---- the client ----

QuicLoopbackClient::QuicLoopbackClient() : QuicLoopbackClient(Options{}) {}
QuicLoopbackClient::QuicLoopbackClient(Options options) : options_(std::move(options)) {}
// Closes in an orderly way unless close() or abandon() already stopped the engine.
QuicLoopbackClient::~QuicLoopbackClient() { close(); }

// Does nothing while connected. Otherwise it drops the previous engine with all it received, and
// keeps the new one only if the handshake succeeded; after a failure there is no engine. The
// options are copied, so each attempt starts from the same ones.
void QuicLoopbackClient::connect(const std::string& host, int port, std::chrono::milliseconds timeout) {
    if (isConnected()) return;
    engine_.reset();
    auto engine = std::make_unique<Engine>(options_);
    engine->connect(host, port, timeout);
    engine_ = std::move(engine);
}

// Returns while the handshake is still running, so the engine is kept before its outcome is known.
// A second call during that time abandons the first attempt and starts over.
void QuicLoopbackClient::startConnecting(const std::string& host, int port, std::chrono::milliseconds timeout) {
    if (isConnected()) return;
    engine_.reset();
    auto engine = std::make_unique<Engine>(options_);
    engine->start(host, port, timeout);
    engine_ = std::move(engine);
}

bool QuicLoopbackClient::isConnected() const {
    if (!engine_) return false;
    std::lock_guard lock(engine_->mutex_);
    // False during the handshake and again once the connection ended, for whatever reason.
    return engine_->connected_ && !engine_->ended_;
}

namespace {
[[noreturn]] void notConnected() { fail("loopback client is not connected"); }
}  // namespace

Support::Bytes QuicLoopbackClient::serverCertificateDER() const {
    if (!engine_) return {};
    std::lock_guard lock(engine_->mutex_);
    return engine_->serverCertificate_;
}

std::string QuicLoopbackClient::negotiatedProtocol() const {
    if (!engine_) return {};
    std::lock_guard lock(engine_->mutex_);
    return engine_->protocol_;
}

// Gives -1 until the handshake has completed.
std::int64_t QuicLoopbackClient::controlStreamID() const {
    if (!engine_) notConnected();
    std::lock_guard lock(engine_->mutex_);
    return engine_->controlStream_;
}

std::optional<std::int64_t> QuicLoopbackClient::openBidiStream() {
    if (!engine_) notConnected();
    Engine* engine = engine_.get();
    return engine->call([engine] { return engine->openStream(); });
}

// Returns before anything is sent, and later failures are not reported here. Sends from one thread
// keep their order, because jobs run in the order posted.
void QuicLoopbackClient::send(std::int64_t stream, Support::Bytes bytes, bool fin) {
    if (!engine_) notConnected();
    Engine* engine = engine_.get();
    engine->post([engine, stream, bytes = std::move(bytes), fin]() mutable {
        engine->queueSend(stream, std::move(bytes), fin);
    });
}

std::vector<std::int64_t> QuicLoopbackClient::serverStreams() const {
    if (!engine_) return {};
    std::lock_guard lock(engine_->mutex_);
    return engine_->serverStreamOrder_;
}

// Waits for `count` bytes, the end of the stream, the end of the connection or the timeout, then
// returns a copy of everything held. That can be less or more than `count`, and nothing is
// removed; takeBytes() does that.
Support::Bytes QuicLoopbackClient::waitForBytes(std::int64_t stream, std::size_t count,
                                                std::chrono::milliseconds timeout) {
    if (!engine_) notConnected();
    std::unique_lock lock(engine_->mutex_);
    engine_->changed_.wait_for(lock, timeout, [&] {
        auto it = engine_->incoming_.find(stream);
        return engine_->ended_ ||
               (it != engine_->incoming_.end() && (it->second.held.size() >= count || it->second.finished));
    });
    auto it = engine_->incoming_.find(stream);
    return it == engine_->incoming_.end() ? Support::Bytes{} : it->second.held;
}

// Removes at most `max` bytes from the front without waiting: with 10 held, takeBytes(stream, 4)
// returns 4 and leaves 6. The server's window is not affected, since credit depends on arrival.
Support::Bytes QuicLoopbackClient::takeBytes(std::int64_t stream, std::size_t max) {
    if (!engine_) notConnected();
    std::lock_guard lock(engine_->mutex_);
    auto it = engine_->incoming_.find(stream);
    if (it == engine_->incoming_.end()) return {};
    Support::Bytes& held = it->second.held;
    std::size_t n = std::min(max, held.size());
    Support::Bytes out(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(n));
    held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(n));
    return out;
}

// Bytes already put into packets, not those acknowledged. It asks the I/O thread, so it throws
// after close(), and it returns 0 once the stream has closed.
std::uint64_t QuicLoopbackClient::sentByteCount(std::int64_t stream) const {
    if (!engine_) return 0;
    Engine* engine = engine_.get();
    return engine->call([engine, stream] { return engine->sentOffset(stream); });
}

std::uint64_t QuicLoopbackClient::receivedByteCount(std::int64_t stream) const {
    if (!engine_) return 0;
    std::lock_guard lock(engine_->mutex_);
    auto it = engine_->incoming_.find(stream);
    return it == engine_->incoming_.end() ? 0 : it->second.total;
}

bool QuicLoopbackClient::streamFinished(std::int64_t stream) const {
    if (!engine_) return false;
    std::lock_guard lock(engine_->mutex_);
    auto it = engine_->incoming_.find(stream);
    return it != engine_->incoming_.end() && it->second.finished;
}

// Looks at the running total, so it also works when data is not retained or was already taken.
bool QuicLoopbackClient::waitForByteCount(std::int64_t stream, std::uint64_t count, std::chrono::milliseconds timeout) {
    if (!engine_) notConnected();
    std::unique_lock lock(engine_->mutex_);
    return engine_->changed_.wait_for(lock, timeout, [&] {
        auto it = engine_->incoming_.find(stream);
        return it != engine_->incoming_.end() && it->second.total >= count;
    });
}

// The flag is set before the job is posted: data arriving in between is credited directly, and the
// job pays only the older debt.
void QuicLoopbackClient::setReading(bool reading) {
    if (!engine_) notConnected();
    engine_->reading_ = reading;
    if (reading) {
        Engine* engine = engine_.get();
        engine->post([engine] { engine->giveOwedCredit(); });
    }
}

std::uint64_t QuicLoopbackClient::bidiStreamsLeft() const { return engine_ ? engine_->bidiLeft_.load() : 0; }

void QuicLoopbackClient::sendControl(const DidadivuProtocol::ControlMessage& message) {
    send(controlStreamID(), DidadivuProtocol::ControlCodec::encode(message));
}

std::optional<Support::Bytes> QuicLoopbackClient::receiveControlFrame(std::chrono::milliseconds timeout) {
    if (!engine_) notConnected();
    // The server's control stream is the first bidirectional stream it opened.
    const std::int64_t stream = 1;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(engine_->mutex_);
    for (;;) {
        auto it = engine_->incoming_.find(stream);
        // A frame is a 4-byte big-endian length followed by that many bytes. A length of 5 needs 9
        // bytes held, and all 9 are returned, prefix included. An incomplete frame stays in place
        // for the next call.
        if (it != engine_->incoming_.end() && it->second.held.size() >= 4) {
            Support::Bytes& held = it->second.held;
            std::size_t length = Support::loadBigEndian32(held.data());
            if (held.size() >= length + 4) {
                Support::Bytes frame(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(length + 4));
                held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(length + 4));
                return frame;
            }
        }
        // Checked after the buffer, so frames that came in before the end are still handed out.
        if (engine_->ended_) return std::nullopt;
        // A timeout can coincide with the last missing bytes. If a whole frame is there by now,
        // the loop goes round once more and returns it; otherwise the call gives up.
        if (engine_->changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
            auto again = engine_->incoming_.find(stream);
            if (again == engine_->incoming_.end() || again->second.held.size() < 4) return std::nullopt;
            std::size_t length = Support::loadBigEndian32(again->second.held.data());
            if (again->second.held.size() < length + 4) return std::nullopt;
        }
    }
}

// Errors from decoding the frame pass through to the caller; by then the frame has been removed.
std::optional<DidadivuProtocol::ControlMessage> QuicLoopbackClient::receiveControl(std::chrono::milliseconds timeout) {
    auto frame = receiveControlFrame(timeout);
    if (!frame) return std::nullopt;
    return DidadivuProtocol::ControlCodec::decode(*frame);
}

// Queued like a stream send. A datagram the connection refuses is dropped without notice.
void QuicLoopbackClient::sendDatagram(Support::Bytes payload) {
    if (!engine_) notConnected();
    Engine* engine = engine_.get();
    engine->post([engine, payload = std::move(payload)]() mutable { engine->queueDatagram(std::move(payload)); });
}

// Datagrams received before the connection ended can still be fetched. Gives nullopt only if none
// is queued after the wait.
std::optional<Support::Bytes> QuicLoopbackClient::receiveDatagram(std::chrono::milliseconds timeout) {
    if (!engine_) notConnected();
    std::unique_lock lock(engine_->mutex_);
    engine_->changed_.wait_for(lock, timeout, [&] { return !engine_->receivedDatagrams_.empty() || engine_->ended_; });
    if (engine_->receivedDatagrams_.empty()) return std::nullopt;
    Support::Bytes datagram = std::move(engine_->receivedDatagrams_.front());
    engine_->receivedDatagrams_.pop_front();
    return datagram;
}

// True also when there is no engine, as after a failed connect, and when this side did the
// closing.
bool QuicLoopbackClient::waitForClose(std::chrono::milliseconds timeout) {
    if (!engine_) return true;
    std::unique_lock lock(engine_->mutex_);
    return engine_->changed_.wait_for(lock, timeout, [&] { return engine_->ended_; });
}

// Filled in only when the server closed the connection; a timeout, a local error or close() leaves
// it empty.
std::optional<QuicLoopbackClient::CloseInfo> QuicLoopbackClient::closeInfo() const {
    if (!engine_) return std::nullopt;
    std::lock_guard lock(engine_->mutex_);
    return engine_->closeInfo_;
}

// The stopped engine is kept, so received bytes, datagrams and the close information remain
// readable.
void QuicLoopbackClient::close() {
    if (engine_) engine_->stop(true);
}

// Leaves without a closing packet, as a crashed client would; the server has to find out by its
// own timeout.
void QuicLoopbackClient::abandon() {
    if (engine_) engine_->stop(false);
}

}  // namespace DidadivuTransport
