/*
 * Keeps the state of the served connection behind one short lock and answers questions about it.
 * admit(), noteDispatched() and noteShutdown() compare their generation with the served one under
 * that lock, so a late call for an older connection changes nothing. serve() starts the next
 * connection with its flags cleared.
 */
#include "DidadivuHost/session/ConnectionState.h"

namespace DidadivuHost::Session {

using DidadivuProtocol::ControlMessageType;

std::uint64_t ConnectionState::generation() const {
    std::lock_guard lock(mutex_);
    return generation_;
}

bool ConnectionState::isNewer(std::uint64_t generation) const {
    std::lock_guard lock(mutex_);
    return generation > generation_;
}

// The deciding and peer-closed marks need no reset: they carry their own generation and stop
// matching once this one changes.
void ConnectionState::serve(std::uint64_t generation) {
    std::lock_guard lock(mutex_);
    generation_ = generation;
    admitted_ = false;
    spoke_ = false;
}

bool ConnectionState::admitted() const {
    std::lock_guard lock(mutex_);
    return admitted_;
}

bool ConnectionState::admit(std::uint64_t generation) {
    std::lock_guard lock(mutex_);
    if (generation != generation_) return false;
    admitted_ = true;
    return true;
}

// The gate flag is const and read without the lock. admitted() takes mutex_ itself, so this must
// not be called with it held.
bool ConnectionState::admittedUnderGate() const {
    if (!gateInForce_) return true;
    return admitted();
}

void ConnectionState::noteDispatched(std::uint64_t generation) {
    std::lock_guard lock(mutex_);
    if (generation == generation_) spoke_ = true;
}

bool ConnectionState::departureCounts() const {
    std::lock_guard lock(mutex_);
    return gateInForce_ ? admitted_ : spoke_;
}

bool ConnectionState::passesAdmissionGate(ControlMessageType type) const {
    if (admittedUnderGate()) return true;
    switch (type) {
    case ControlMessageType::hello:
    case ControlMessageType::pairingRequest:
    case ControlMessageType::ping:
    case ControlMessageType::disconnect: return true;
    default: return false;
    }
}

bool ConnectionState::holds(std::uint64_t generation) const {
    if (!gateInForce_) return false;
    std::lock_guard lock(mutex_);
    return generation == generation_ && (admitted_ || decidingGeneration_ == generation);
}

void ConnectionState::beginDeciding(std::uint64_t generation) {
    std::lock_guard lock(mutex_);
    decidingGeneration_ = generation;
}

// A late end for an older connection leaves the mark of a newer decision in place.
void ConnectionState::endDeciding(std::uint64_t generation) {
    std::lock_guard lock(mutex_);
    if (decidingGeneration_ == generation) decidingGeneration_.reset();
}

bool ConnectionState::noteShutdown(std::uint64_t generation, bool byPeer) {
    std::lock_guard lock(mutex_);
    if (generation != generation_) return false;
    if (byPeer) peerClosedGeneration_ = generation;
    return true;
}

// An empty mark equals no generation, so this is false before any peer has closed, even at
// generation 0.
bool ConnectionState::peerClosedCurrent() const {
    std::lock_guard lock(mutex_);
    return peerClosedGeneration_ == generation_;
}

ConnectionState::JobTicket ConnectionState::ticket() const {
    std::lock_guard lock(mutex_);
    return {generation_, stopEpoch_};
}

bool ConnectionState::isCurrent(const JobTicket& ticket) const {
    std::lock_guard lock(mutex_);
    return ticket.generation == generation_ && ticket.stopEpoch == stopEpoch_;
}

void ConnectionState::raiseStopEpoch() {
    std::lock_guard lock(mutex_);
    ++stopEpoch_;
}

// Raising and reading happen under one lock, so a stop arriving just afterwards still voids this
// ticket. From epoch 3 the ticket carries 4, and tickets with 3 are stale.
ConnectionState::JobTicket ConnectionState::raiseStopEpochForTicket() {
    std::lock_guard lock(mutex_);
    ++stopEpoch_;
    return {generation_, stopEpoch_};
}

}  // namespace DidadivuHost::Session
