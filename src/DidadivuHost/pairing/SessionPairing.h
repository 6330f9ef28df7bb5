#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "DidadivuDiagnostics/EventLinePrinter.h"
#include "DidadivuHost/pairing/PairingCoordinator.h"
#include "DidadivuHost/pairing/PairingDecisionWaiter.h"
#include "DidadivuProtocol/ControlMessage.h"
#include "Support/Clock.h"

namespace DidadivuHost::Pairing {

// Pairing for the client session: turns a PAIRING_REQUEST into a request of
// the pairing coordinator (with the fingerprint of the certificate the client
// presented and the connection's address), builds the PAIRING_RESPONSE and
// PAIRING_REJECT it sends, and passes on the user's decision, the host's
// stop and the end of the asking connection.
//
// Threads: a request runs on the poll queue and may wait there for the
// user's decision; the decision and the cancel come from the standard-input
// queue, the end of a connection from the server's event thread. It holds no
// lock of its own (the coordinator's wait guards itself) and calls its hooks
// with none held.
class SessionPairing {
public:
    struct Hooks {
        // Sends a control message to the current connection; throws when it
        // cannot be sent.
        std::function<void(const DidadivuProtocol::ControlMessage& message)> sendControl;
        // When `generation` is the current connection, marks it admitted and
        // returns true; otherwise false.
        std::function<bool(std::uint64_t generation)> admitConnection;
        // The connection that is current now.
        std::function<std::uint64_t()> currentGeneration;
        // After an admission: start the clipboard push (only when the gate is
        // in force), then send the monitor list.
        std::function<void(bool gateInForce)> afterAdmission;
        // The SHA-256 fingerprint of the certificate that the client of the
        // connection `generation` presented in TLS; none: it presented none,
        // or that connection is no longer current (never another one's).
        std::function<std::optional<std::string>(std::uint64_t generation)> presentedCertificateFingerprint;
        // The remote address of the connection `generation`; empty or none:
        // not known.
        std::function<std::optional<std::string>(std::uint64_t generation)> connectionRemoteAddress;
        // Closes the connection `generation` after its refusal was sent.
        std::function<void(std::uint64_t generation)> closeConnection;
        // A request of a connection that had its pairing decision already.
        std::function<void()> repeatedRequest;
    };

    SessionPairing(PairingPolicy policy, Hooks hooks, DidadivuDiagnostics::EventLinePrinter& printer,
                   std::shared_ptr<Support::Clock> clock,
                   Support::Clock::Duration responseTimeout = PairingDecisionWaiter::defaultTimeout);
    SessionPairing(const SessionPairing&) = delete;
    SessionPairing& operator=(const SessionPairing&) = delete;

    // A PAIRING_REQUEST of the connection `generation`; returns once the
    // client was answered (up to the response time-out while the user is asked).
    void handlePairingRequest(const DidadivuProtocol::ControlMessage& message, std::uint64_t generation);
    // pairingRespond: the user's decision on a waiting request.
    void respondToPairing(const std::string& requestId, bool approve);
    // The host is stopping: a request waiting for the user ends now.
    void cancelPendingRequests();
    // The connection `current` was taken on: a request of an older one that
    // waits for the user ends now.
    void connectionReplaced(std::uint64_t current);
    // The connection `generation` closed: its request stops waiting.
    void connectionClosed(std::uint64_t generation);
    // Whether a request of the connection `generation` is before the user now.
    bool isAskingUser(std::uint64_t generation) const { return coordinator_.isAskingUser(generation); }

private:
    const std::function<std::optional<std::string>(std::uint64_t)> presentedCertificateFingerprint_;
    const std::function<std::optional<std::string>(std::uint64_t)> connectionRemoteAddress_;
    PairingCoordinator coordinator_;
};

}  // namespace DidadivuHost::Pairing
