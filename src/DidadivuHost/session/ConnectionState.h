#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "DidadivuProtocol/ControlMessageType.h"

namespace DidadivuHost::Session {

// The connection the session serves now: its generation number, whether it
// was let in, whether its peer closed it, and the stop epoch that voids
// queued control jobs.
//
// Locks: one short lock (`mutex_`) guards the fields below; it is never held
// while calling out, and no other lock is taken under it. The adoption lock
// is apart from it: it is held for a whole adoption of a connection, for the
// handling of a connection's end and for a disconnect the host asks for, so
// that a connection is taken on once, none of its messages is dispatched
// before that is done, and the end of one connection never reaches a newer
// one. The adoption lock may be held while calling into the session's parts
// (never the other way round); the field lock is taken under it, never the
// reverse.
class ConnectionState {
public:
    // Identifies when a deferred job was asked for: it is stale once another
    // connection is current or a stop came after it.
    struct JobTicket {
        std::uint64_t generation = 0;
        std::uint64_t stopEpoch = 0;
    };

    // `gateInForce`: pairing approval or a PIN is required, so a connection
    // is served only once it has been admitted.
    explicit ConnectionState(bool gateInForce) : gateInForce_(gateInForce) {}
    ConnectionState(const ConnectionState&) = delete;
    ConnectionState& operator=(const ConnectionState&) = delete;

    // ---- generation ----
    std::uint64_t generation() const;
    // Whether `generation` is newer than the one served.
    bool isNewer(std::uint64_t generation) const;
    // The connection `generation` is served from now on, not yet admitted.
    void serve(std::uint64_t generation);

    // ---- admission ----
    bool gateInForce() const { return gateInForce_; }
    bool admitted() const;
    // Lets the connection `generation` in; false (and nothing changes) when
    // it is no longer the one served.
    bool admit(std::uint64_t generation);
    // No gate is in force, or the connection has passed it.
    bool admittedUnderGate() const;
    // The connection `generation`, when it is the one served, sent a control
    // message that was dispatched.
    void noteDispatched(std::uint64_t generation);
    // Whether the served connection's departure may lock the screen or sleep
    // the displays: it was let in under the gate or, without one, its client
    // spoke; a bare handshake that leaves does neither.
    bool departureCounts() const;
    // Whether a message of this type may be dispatched now: all of them once
    // admitted under the gate, else only HELLO, PAIRING_REQUEST, PING and
    // DISCONNECT.
    bool passesAdmissionGate(DidadivuProtocol::ControlMessageType type) const;
    // Whether `generation` is the served connection, the gate is in force
    // and the connection was let in or its pairing request is being decided.
    // (Without the gate, the client's own activity holds its connection:
    // ConnectionTakeover.)
    bool holds(std::uint64_t generation) const;
    // The pairing request of the connection `generation` is being decided
    // from now until endDeciding().
    void beginDeciding(std::uint64_t generation);
    void endDeciding(std::uint64_t generation);

    // ---- end of a connection ----
    // The transport saw the connection `generation` end; `byPeer`: its peer
    // closed it. False (and nothing noted) when it is no longer the one served.
    bool noteShutdown(std::uint64_t generation, bool byPeer);
    // Whether the peer closed the connection served now.
    bool peerClosedCurrent() const;

    // ---- job tickets ----
    JobTicket ticket() const;
    bool isCurrent(const JobTicket& ticket) const;
    // Voids every job asked for so far.
    void raiseStopEpoch();
    // Voids every job asked for so far and gives the ticket of a job that
    // comes after that stop.
    JobTicket raiseStopEpochForTicket();

    // ---- adoption ----
    // Held for a whole adoption, for the handling of a connection's end and
    // for a disconnect the host asks for.
    [[nodiscard]] std::unique_lock<std::mutex> lockAdoption() { return std::unique_lock(adoptionMutex_); }

private:
    const bool gateInForce_;
    std::mutex adoptionMutex_;

    // ---- guarded by mutex_ ----
    mutable std::mutex mutex_;
    std::uint64_t generation_ = 0;
    bool admitted_ = false;
    bool spoke_ = false;
    // The connection whose pairing request is being decided, if any.
    std::optional<std::uint64_t> decidingGeneration_;
    // The connection whose peer closed it ("peer_shutdown"), if any.
    std::optional<std::uint64_t> peerClosedGeneration_;
    // Raised by every stop that is not part of a control job; jobs asked for
    // before it do nothing.
    std::uint64_t stopEpoch_ = 0;
};

}  // namespace DidadivuHost::Session
