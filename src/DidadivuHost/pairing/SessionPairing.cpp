/*
 * Joins the session's hooks to the pairing coordinator. Construction splits the hooks: the two
 * lookups about a connection stay here, and the others go to the coordinator, with the plain send
 * hook wrapped so that it builds the finished messages. For each request the lookups are asked
 * about that request's own generation, and their results travel with the message's fields in one
 * PairingRequest.
 */
#include "DidadivuHost/pairing/SessionPairing.h"

#include <utility>

#include "Platform/ComputerName.h"

namespace DidadivuHost::Pairing {

using DidadivuProtocol::ControlMessage;
using DidadivuProtocol::ControlMessageFields;
using DidadivuProtocol::ControlMessageType;

namespace {

// Empties most of the hooks it is given by moving them out, so the caller must not use those
// afterwards. sendControl is copied instead, because two lambdas each need their own.
PairingCoordinator::Hooks coordinatorHooks(SessionPairing::Hooks& hooks) {
    PairingCoordinator::Hooks coordinator;
    // Without a transport the coordinator reports the send as failed.
    if (hooks.sendControl) {
        coordinator.sendPairingResponse = [sendControl = hooks.sendControl] {
            ControlMessageFields fields;
            fields.type = ControlMessageType::pairingResponse;
            fields.deviceName = Platform::computerName();
            fields.message = std::string(PairingText::responseMessage);
            // Fixed to true, since a refusal goes out as the separate reject message below.
            fields.accepted = true;
            sendControl(ControlMessage(std::move(fields)));
        };
        coordinator.sendPairingReject = [sendControl = hooks.sendControl](const std::string& reason) {
            ControlMessageFields fields;
            fields.type = ControlMessageType::pairingReject;
            fields.reason = reason;
            sendControl(ControlMessage(std::move(fields)));
        };
    }
    coordinator.admitConnection = std::move(hooks.admitConnection);
    coordinator.currentGeneration = std::move(hooks.currentGeneration);
    coordinator.afterAdmission = std::move(hooks.afterAdmission);
    coordinator.closeConnection = std::move(hooks.closeConnection);
    coordinator.repeatedRequest = std::move(hooks.repeatedRequest);
    return coordinator;
}

}  // namespace

// Both lookups are const and set only here, so handlePairingRequest can read them without a lock
// while other threads call the remaining methods.
SessionPairing::SessionPairing(PairingPolicy policy, Hooks hooks, DidadivuDiagnostics::EventLinePrinter& printer,
                               std::shared_ptr<Support::Clock> clock, Support::Clock::Duration responseTimeout)
    : presentedCertificateFingerprint_(std::move(hooks.presentedCertificateFingerprint)),
      connectionRemoteAddress_(std::move(hooks.connectionRemoteAddress)),
      coordinator_(std::move(policy), coordinatorHooks(hooks), printer, std::move(clock), responseTimeout) {}

void SessionPairing::handlePairingRequest(const ControlMessage& message, std::uint64_t generation) {
    // Trust follows the certificate the client presented in TLS on the
    // request's own connection, never the fingerprint it claims nor the
    // certificate of a newer connection.
    std::optional<std::string> presented;
    // A missing hook has the same effect as a client without a certificate: evaluatePairingRequest
    // then reports a mismatch if a pin is set, and otherwise asks the user when approval is
    // required.
    if (presentedCertificateFingerprint_) presented = presentedCertificateFingerprint_(generation);
    std::optional<std::string> address;
    // No hook and no known address both end up as an empty remoteAddress.
    if (connectionRemoteAddress_) address = connectionRemoteAddress_(generation);
    coordinator_.handlePairingRequest(PairingRequest{
        .deviceName = message.deviceName(),
        .claimedFingerprint = message.publicKeyFingerprint(),
        .presentedFingerprint = std::move(presented),
        .connectionGeneration = generation,
        .remoteAddress = address.value_or(std::string()),
    });
}

// May arrive while handlePairingRequest is still blocked on another thread. A lock held across
// both calls would keep the decision from reaching the wait; the same goes for the three methods
// below.
void SessionPairing::respondToPairing(const std::string& requestId, bool approve) {
    coordinator_.respondToPairing(requestId, approve);
}

void SessionPairing::cancelPendingRequests() { coordinator_.cancelPendingRequests(); }

void SessionPairing::connectionReplaced(std::uint64_t current) { coordinator_.connectionReplaced(current); }

void SessionPairing::connectionClosed(std::uint64_t generation) { coordinator_.connectionClosed(generation); }

}  // namespace DidadivuHost::Pairing
