/*
 * Serves QUIC on one UDP socket with a single I/O thread that owns the connections and the routing
 * table. Each round waits for a datagram, a wake-up or the nearest deadline, then reads datagrams,
 * promotes completed handshakes, runs expired timers, flushes output and removes closed
 * connections. A datagram is routed by its destination connection ID; without a route it must be
 * an acceptable Initial and pass handshake admission before a connection is created. At most one
 * connection is current, and other threads reach its channel under the mutex.
 */
#include "DidadivuTransport/QuicEndpoint.h"

#include <gnutls/crypto.h>
#include <netinet/in.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <poll.h>
#include <pthread.h>
#include <cerrno>
#include <ctime>
#include <string>
#include <system_error>
#include <vector>

#include "DidadivuTransport/QuicClock.h"
#include "DidadivuTransport/QuicDiagnostics.h"
#include "DidadivuTransport/QuicTlsServerContext.h"
#include "DidadivuTransport/QuicWakeup.h"
#include "DidadivuTransport/TransportError.h"
#include "DidadivuTransport/UdpSocket.h"
#include "Support/RandomBytes.h"

namespace DidadivuTransport {

namespace {

// A short header does not carry the length of its connection ID, so the decoder has to be told it.
// Retry IDs need the same length because clients send them back as destination IDs.
constexpr std::size_t serverConnectionIdLength = 18;
static_assert(RetryConnectionIds::length == serverConnectionIdLength);
constexpr std::size_t receiveBufferSize = 65536;
// Bounds the reads of one round so that steady traffic cannot hold off timers, flushing and
// reaping. Datagrams beyond it wait in the socket, and the next poll returns at once.
constexpr int maxDatagramsPerRound = 256;
constexpr char replacedReason[] = "replaced by a newer connection";
constexpr char stoppedReason[] = "server stopped";

// Connection IDs are raw bytes that may include zeros, so the key is built from pointer and
// length, not as a C string.
std::string routeKey(const std::uint8_t* data, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

// The count is passed on without scaling, so both types must count nanoseconds, as ngtcp2 does.
// Durations such as a round trip go through here too.
HandshakeAdmission::Time admissionTime(ngtcp2_tstamp timestamp) {
    return HandshakeAdmission::Time(static_cast<HandshakeAdmission::Time::rep>(timestamp));
}

HandshakeAdmission::Limits admissionLimits(const QuicEndpointSettings& settings) {
    HandshakeAdmission::Limits limits;
    limits.maxHandshakes = settings.maxHandshakingConnections;
    limits.maxPerAddress = settings.maxHandshakingPerAddress;
    limits.retryThreshold = settings.retryThreshold;
    limits.minProtection = settings.minHandshakeProtection;
    limits.maxProtection = settings.maxHandshakeProtection;
    limits.tokenLifetime = settings.retryTokenLifetime;
    // Past the floor of their protection, handshakes from addresses without
    // a record keep it in at most half the places: the other half is open
    // to a validated client from such an address but while more than that
    // many were admitted within the floor.
    limits.maxProtectedWithoutRecord = settings.maxHandshakingConnections / 2;
    return limits;
}

}  // namespace

// The thread starts last because run() uses the TLS context, wake-up, socket and secrets without
// checking for them. If an earlier step throws, there is no thread to join.
QuicEndpoint::QuicEndpoint(QuicEndpointSettings settings, const QuicServerIdentity& identity, QuicEndpointEvents events,
                           QuicDiagnostics& diagnostics)
    : settings_(std::move(settings)),
      events_(std::move(events)),
      diagnostics_(diagnostics),
      admission_(admissionLimits(settings_)) {
    tls_ = std::make_unique<QuicTlsServerContext>(identity);
    wakeup_ = std::make_shared<QuicWakeup>();
    socket_ = std::make_unique<UdpSocket>(settings_.bindAddress, settings_.port);
    // The port has the same offset in sockaddr_in and sockaddr_in6, so this cast reads it for
    // either family.
    port_ = ntohs(reinterpret_cast<const sockaddr_in*>(socket_->localAddress().get())->sin_port);
    try {
        Support::fillRandomBytes(resetSecret_);
        Support::fillRandomBytes(retrySecret_);
    } catch (const std::system_error& error) {
        throw TransportError::msquicUnavailable(std::string("endpoint secret generation failed: ") + error.what());
    }
    thread_ = std::thread([this] { run(); });
}

QuicEndpoint::~QuicEndpoint() { stop(); }

// The flag is set before the wake-up, so the loop sees it as soon as poll returns. Concurrent
// callers wait in call_once until the join is over, and later calls, such as the destructor's, do
// nothing. It must not be called from an event callback on the I/O thread, which would then be
// joining itself.
void QuicEndpoint::stop() {
    std::call_once(stopOnce_, [this] {
        stopping_ = true;
        wakeup_->wake();
        if (thread_.joinable()) thread_.join();
    });
}

// The caller shares ownership, so the channel stays usable after the endpoint has replaced or
// dropped it.
std::shared_ptr<QuicConnectionChannel> QuicEndpoint::current() const {
    std::lock_guard lock(mutex_);
    return current_;
}

// The generation check keeps a late release from dropping a successor: releasing 4 while 5 is
// current does nothing. The connection itself is not closed here; it stays in connections_ until
// it ends or a newer one is established.
void QuicEndpoint::releaseCurrent(std::uint64_t generation) {
    std::lock_guard lock(mutex_);
    if (current_ && current_->generation() == generation) current_.reset();
}

// Once stop() has joined the thread this returns 0, so a final total has to be read before that.
// The cast is needed because native_handle() is not const.
double QuicEndpoint::ioThreadCPUSeconds() const {
    clockid_t clock;
    if (!thread_.joinable() || pthread_getcpuclockid(const_cast<std::thread&>(thread_).native_handle(), &clock) != 0)
        return 0;
    timespec spent{};
    if (clock_gettime(clock, &spent) != 0) return 0;
    return double(spent.tv_sec) + double(spent.tv_nsec) / 1e9;
}

void QuicEndpoint::transmit(const ngtcp2_addr& to, const std::uint8_t* data, std::size_t size,
                            std::size_t segmentSize) {
    socket_->send(to.addr, to.addrlen, data, size, segmentSize);
}

// The table holds plain pointers, so the IDs of a connection must be removed before it is
// destroyed, as eviction, reap() and closeAll() do.
void QuicEndpoint::associate(const ngtcp2_cid& id, QuicConnection& connection) {
    routes_[routeKey(id.data, id.datalen)] = &connection;
}

void QuicEndpoint::dissociate(const ngtcp2_cid& id) { routes_.erase(routeKey(id.data, id.datalen)); }

// Takes a snapshot for one admission decision. The generation serves as the handshake's ID, so an
// eviction verdict leads straight back to the entry in connections_.
std::vector<HandshakeAdmission::Handshake> QuicEndpoint::halfOpenHandshakes() const {
    std::vector<HandshakeAdmission::Handshake> halfOpen;
    for (const auto& [generation, connection] : connections_) {
        if (connection->phase() != QuicConnection::Phase::handshaking) continue;
        HandshakeAdmission::Handshake handshake;
        handshake.id = generation;
        handshake.group = HandshakeAdmission::addressGroup(connection->remote().get());
        handshake.admittedAt = admissionTime(connection->admittedAt());
        handshake.progressed = connection->clientProgressed();
        handshake.lastProgressAt = admissionTime(connection->lastProgressAt());
        if (auto roundTrip = connection->roundTrip()) handshake.roundTrip = admissionTime(*roundTrip);
        halfOpen.push_back(std::move(handshake));
    }
    return halfOpen;
}

void QuicEndpoint::run() {
    ioThreadID_ = std::this_thread::get_id();
    std::vector<std::uint8_t> buffer(receiveBufferSize);
    while (!stopping_) {
        ngtcp2_tstamp now = quicTimestamp();
        ngtcp2_tstamp next = UINT64_MAX;
        for (const auto& [generation, connection] : connections_)
            if (auto deadline = connection->deadline()) next = std::min(next, *deadline);
        int timeoutMs = -1;
        // Rounds up to whole milliseconds, since waking early would make the loop spin until the
        // deadline: 1.2 ms left gives 2. An overdue deadline gives 0, none at all leaves -1, which
        // waits without limit, and the cap of 60000 keeps the value within int.
        if (next != UINT64_MAX) {
            timeoutMs =
                next <= now ? 0 : static_cast<int>(std::min<std::uint64_t>((next - now + 999999) / 1000000, 60000));
        }
        pollfd fds[2] = {{socket_->fd(), POLLIN, 0}, {wakeup_->fd(), POLLIN, 0}};
        int ready = ::poll(fds, 2, timeoutMs);
        // A signal merely cuts the wait short and the round goes on; another poll failure ends the
        // loop and closes the connections.
        if (ready < 0 && errno != EINTR) break;
        // Drained before the round's work, so a wake-up that arrives during it makes the next poll
        // return at once and its queued bytes are not left waiting.
        if (fds[1].revents & POLLIN) wakeup_->drain();
        if (stopping_) break;

        for (int i = 0; i < maxDatagramsPerRound; ++i) {
            SocketAddress from;
            auto size = socket_->receive(buffer.data(), buffer.size(), from);
            if (!size) break;
            handleDatagram(buffer.data(), *size, from, quicTimestamp());
        }
        // Comes before the flush, so what establish() queues can leave in the same round. It may
        // close other connections but does not erase them, which keeps this iteration valid.
        for (auto& [generation, connection] : connections_)
            if (connection->takeHandshakeCompleted()) establish(*connection);

        // The time is read again because the reads above may have taken long enough for a deadline
        // to pass.
        now = quicTimestamp();
        for (auto& [generation, connection] : connections_) {
            auto deadline = connection->deadline();
            if (deadline && *deadline <= now) connection->handleExpiry(now);
        }
        // A wake-up does not say whose channel has work, so each connection is flushed.
        for (auto& [generation, connection] : connections_) connection->flush(now);
        reap();
    }
    closeAll();
}

void QuicEndpoint::handleDatagram(const std::uint8_t* data, std::size_t size, const SocketAddress& from,
                                  ngtcp2_tstamp now) {
    ngtcp2_version_cid header{};
    int rv = ngtcp2_pkt_decode_version_cid(&header, data, size, serverConnectionIdLength);
    if (rv == NGTCP2_ERR_VERSION_NEGOTIATION) {
        sendVersionNegotiation(data, size, from);
        return;
    }
    if (rv != 0) return;

    const SocketAddress& local = socket_->localAddress();
    ngtcp2_path path{
        {const_cast<sockaddr*>(local.get()), local.length}, {const_cast<sockaddr*>(from.get()), from.length}, nullptr};
    // Known connections are looked up first, so their packets skip the token checks and admission
    // below.
    if (auto route = routes_.find(routeKey(header.dcid, header.dcidlen)); route != routes_.end()) {
        route->second->receive(path, data, size, now);
        return;
    }
    if (header.version == 0 || stopping_) return;  // a short header of no known connection
    ngtcp2_pkt_hd initial{};
    if (ngtcp2_accept(&initial, data, size) != 0) return;
    auto drop = [&](const char* reason) {
        diagnostics_.verbose("didadivu_quic_handshake_dropped",
                             {{"reason", reason}, {"peer", formatSocketAddress(from.get()).value_or("")}});
    };

    // A token from our own Retry proves that the client receives at its address.
    std::optional<ngtcp2_cid> originalDcid;
    std::optional<HandshakeAdmission::RetryToken> token;
    // The first byte marks the kind of token. One of another kind is ignored, and the client is
    // then judged as if it had sent none.
    if (initial.token.len > 0 && initial.token.base[0] == NGTCP2_CRYPTO_TOKEN_MAGIC_RETRY) {
        ngtcp2_cid odcid{};
        if (ngtcp2_crypto_verify_retry_token(&odcid, initial.token.base, initial.token.len, retrySecret_,
                                             sizeof retrySecret_, initial.version, from.get(), from.length,
                                             &initial.dcid, quicDuration(settings_.retryTokenLifetime), now) != 0) {
            drop("invalid retry token");
            sendInvalidToken(initial, from);
            return;
        }
        // After a Retry the handshake must report the client's very first destination ID back to
        // it, and the current Initial no longer carries that ID.
        originalDcid = odcid;
        // The token is bound to the ID our Retry gave the client, which tells
        // which Retry it answers and when we sent it.
        token = retryIds_.open(initial.dcid);
        if (!token) {
            drop("invalid retry token");
            return;
        }
    }
    const std::vector<HandshakeAdmission::Handshake> halfOpen = halfOpenHandshakes();
    const HandshakeAdmission::Decision decision =
        admission_.decide(halfOpen, HandshakeAdmission::addressGroup(from.get()), token, admissionTime(now));
    switch (decision.verdict) {
    // No connection is created for a Retry. The client returns with the token and takes this same
    // path again.
    case HandshakeAdmission::Verdict::retry: sendRetry(initial, from, now); return;
    case HandshakeAdmission::Verdict::refuse: drop(decision.reason.c_str()); return;
    case HandshakeAdmission::Verdict::admit: break;
    }
    // Recorded before the connection is built, so the admission counts even if construction fails
    // below.
    if (token) admission_.admitted(*token);
    if (decision.evict) {
        for (const auto& handshake : halfOpen)
            if (handshake.id == *decision.evict) admission_.evicted(handshake, admissionTime(now));
        // The verdict must name an ID from halfOpen. connections_ has not changed since that
        // snapshot, so such an ID is still found.
        auto evicted = connections_.find(*decision.evict);
        diagnostics_.verbose(
            "didadivu_quic_handshake_dropped",
            {{"reason", "replaced by a validated client"}, {"peer", evicted->second->remoteAddress().value_or("")}});
        // Gone at once: the newcomer takes its memory, not memory beside it.
        evicted->second->abandon();
        // The IDs come from the connection itself, so the routes have to go before the erase;
        // otherwise they would point to a destroyed object.
        for (const ngtcp2_cid& id : evicted->second->connectionIds()) dissociate(id);
        connections_.erase(evicted);
        connectionCount_ = connections_.size();
    }
    // A host thread may hold a channel longer than the endpoint lives. With a weak pointer its
    // late wake-up does nothing and does not keep the wake-up object alive.
    std::weak_ptr<QuicWakeup> wakeup = wakeup_;
    QuicConnectionChannel::Wake wake = [wakeup] {
        if (auto target = wakeup.lock()) target->wake();
    };
    std::unique_ptr<QuicConnection> connection;
    try {
        connection = std::make_unique<QuicConnection>(
            static_cast<QuicConnectionOwner&>(*this), *tls_, settings_.connection, diagnostics_, std::move(wake),
            nextGeneration_, initial, path, now, originalDcid ? &*originalDcid : nullptr);
    } catch (const TransportError& error) {
        diagnostics_.always("didadivu_quic_connection_rejected", {{"message", error.detail()}});
        return;
    }
    // Stays valid after the move below, which hands over ownership but leaves the object where it
    // is.
    QuicConnection& ref = *connection;
    // Its answer to the Retry measured its round trip: the time it has to
    // answer runs from that until the handshake measures it again.
    if (token) ref.setRetry(quicDuration(admissionTime(now) - token->issuedAt));
    // The generation advances only after construction has succeeded, so a rejected connection uses
    // up no number. Numbers follow the order of admission, which establish() relies on to tell
    // newer from older.
    connections_.emplace(nextGeneration_++, std::move(connection));
    connectionCount_ = connections_.size();
    ref.receive(path, data, size, now);
    // The answer goes out at once, not after the rest of a busy round: the
    // client's time to answer it runs from now.
    ref.flush(now);
}

void QuicEndpoint::sendVersionNegotiation(const std::uint8_t* data, std::size_t size, const SocketAddress& from) {
    // Only a packet as large as a client's first Initial earns an answer, so
    // the answer never amplifies a forged sender's traffic.
    if (size < NGTCP2_MAX_UDP_PAYLOAD_SIZE) return;
    ngtcp2_version_cid header{};
    if (ngtcp2_pkt_decode_version_cid(&header, data, size, serverConnectionIdLength) != NGTCP2_ERR_VERSION_NEGOTIATION)
        return;
    std::uint8_t packet[NGTCP2_MAX_UDP_PAYLOAD_SIZE];
    std::uint8_t unused = 0;
    // Fills the bits of the first byte that carry no meaning in this packet type. They protect
    // nothing, so nonce-level randomness is enough.
    gnutls_rnd(GNUTLS_RND_NONCE, &unused, 1);
    const std::uint32_t versions[] = {NGTCP2_PROTO_VER_V1};
    // The client's IDs are swapped: its source ID becomes the destination, which lets it match the
    // answer to its attempt.
    ngtcp2_ssize n = ngtcp2_pkt_write_version_negotiation(packet, sizeof packet, unused, header.scid, header.scidlen,
                                                          header.dcid, header.dcidlen, versions, 1);
    if (n > 0) socket_->send(from.get(), from.length, packet, static_cast<std::size_t>(n), 0);
}

void QuicEndpoint::sendRetry(const ngtcp2_pkt_hd& initial, const SocketAddress& from, ngtcp2_tstamp now) {
    // The ID comes first because the token is generated over it. When the client answers,
    // handleDatagram() needs both: the token is verified against this ID, and opening the ID gives
    // back what was issued here.
    const ngtcp2_cid retryId = retryIds_.seal(admission_.issueToken(admissionTime(now)));
    std::uint8_t token[NGTCP2_CRYPTO_MAX_RETRY_TOKENLEN];
    const ngtcp2_ssize tokenLength =
        ngtcp2_crypto_generate_retry_token(token, retrySecret_, sizeof retrySecret_, initial.version, from.get(),
                                           from.length, &retryId, &initial.dcid, now);
    if (tokenLength < 0) return;
    std::uint8_t packet[NGTCP2_MAX_UDP_PAYLOAD_SIZE];
    // The client is addressed by its source ID and must use retryId as the destination from now
    // on. Its original destination ID goes into the integrity tag, by which it recognises the
    // Retry as an answer to its own Initial.
    const ngtcp2_ssize n = ngtcp2_crypto_write_retry(packet, sizeof packet, initial.version, &initial.scid, &retryId,
                                                     &initial.dcid, token, static_cast<std::size_t>(tokenLength));
    if (n > 0) socket_->send(from.get(), from.length, packet, static_cast<std::size_t>(n), 0);
}

// Tells the client at once that its token failed, so it need not wait for a timeout. There is no
// connection object at this point; the packet is protected with Initial keys derived from the
// client's destination ID.
void QuicEndpoint::sendInvalidToken(const ngtcp2_pkt_hd& initial, const SocketAddress& from) {
    std::uint8_t packet[NGTCP2_MAX_UDP_PAYLOAD_SIZE];
    const ngtcp2_ssize n = ngtcp2_crypto_write_connection_close(packet, sizeof packet, initial.version, &initial.scid,
                                                                &initial.dcid, NGTCP2_INVALID_TOKEN, nullptr, 0);
    if (n > 0) socket_->send(from.get(), from.length, packet, static_cast<std::size_t>(n), 0);
}

void QuicEndpoint::establish(QuicConnection& connection) {
    // The connection may have begun to close in the same round in which its handshake completed.
    if (connection.phase() != QuicConnection::Phase::established) return;
    const ngtcp2_tstamp now = quicTimestamp();
    // Handshakes can complete out of order. If 7 completes before 6, newestEstablished_ is 7 and 6
    // is closed here when it gets this far.
    if (connection.generation() < newestEstablished_) {
        // A newer client already completed its handshake.
        connection.close(replacedReason, now);
        return;
    }
    if (events_.takeOver) {
        // The connection served now may keep its place: the newcomer is then
        // closed and the served one notices nothing.
        if (const std::shared_ptr<QuicConnectionChannel> served = current()) {
            if (auto refusal = events_.takeOver(connection.channel()->info(), served->info())) {
                connection.close(*refusal, now);
                if (events_.connectionRefused) events_.connectionRefused(connection.channel()->info(), *refusal);
                return;
            }
        }
    }
    // Raised only once the newcomer is accepted, so a refused one does not shut out an older
    // handshake that is still running.
    newestEstablished_ = connection.generation();
    if (events_.connectionServed) events_.connectionServed(connection.channel()->info());
    std::shared_ptr<QuicConnectionChannel> previous;
    {
        std::lock_guard lock(mutex_);
        previous = std::exchange(current_, connection.channel());
    }
    // Ends the waits of host threads that still hold the old channel. It runs after the swap, so a
    // thread that then asks for current() already gets the new one.
    if (previous) previous->markGone();
    // Frames of the new connection may be queued already.
    if (settings_.connection.onInbound) settings_.connection.onInbound();
    // Every older established connection, the replaced one and any released
    // one, ends now.
    for (auto& [generation, other] : connections_)
        if (generation < connection.generation() && other->phase() == QuicConnection::Phase::established)
            other->close(replacedReason, now);
    connection.openServerStreams();
    if (events_.connectionAccepted) events_.connectionAccepted(connection.channel()->info());
}

// A connection loses its place as current as soon as it starts to end, but stays in connections_
// with its routes until it is closed, so late packets still reach it.
void QuicEndpoint::reap() {
    for (auto it = connections_.begin(); it != connections_.end();) {
        QuicConnection& connection = *it->second;
        const auto phase = connection.phase();
        if (phase != QuicConnection::Phase::handshaking && phase != QuicConnection::Phase::established) {
            bool wasCurrent = false;
            {
                std::lock_guard lock(mutex_);
                // If the host has released this connection or a newer one has taken its place, the
                // generations differ and no shutdown is reported. Clearing current_ here also
                // keeps later rounds from reporting it twice.
                if (current_ && current_->generation() == connection.generation()) {
                    current_.reset();
                    wasCurrent = true;
                }
            }
            // Called after the lock is released, because a callback that asks for current() would
            // otherwise block on the same mutex.
            if (wasCurrent && settings_.connection.onInbound) settings_.connection.onInbound();
            if (wasCurrent && events_.connectionShutdown) {
                switch (connection.end()) {
                case QuicConnection::End::peer:
                    events_.connectionShutdown(connection.generation(), "peer_shutdown");
                    break;
                case QuicConnection::End::transport:
                    events_.connectionShutdown(connection.generation(), "transport_shutdown");
                    break;
                // An end from this side raises no event; only those caused by the peer or the
                // transport are news to the host.
                case QuicConnection::End::local:
                case QuicConnection::End::none: break;
                }
            }
        }
        if (phase == QuicConnection::Phase::closed) {
            for (const ngtcp2_cid& id : connection.connectionIds()) dissociate(id);
            it = connections_.erase(it);
        } else {
            ++it;
        }
    }
    connectionCount_ = connections_.size();
}

// Last step of the I/O thread. current_ is cleared first, so other threads are not handed a
// channel that is about to close. reap() does not run again, so it reports no shutdown for these
// connections.
void QuicEndpoint::closeAll() {
    {
        std::lock_guard lock(mutex_);
        current_.reset();
    }
    const ngtcp2_tstamp now = quicTimestamp();
    for (auto& [generation, connection] : connections_) connection->close(stoppedReason, now);
    // Cleared before the connections because the routes point into them.
    routes_.clear();
    connections_.clear();
    connectionCount_ = 0;
}

}  // namespace DidadivuTransport
