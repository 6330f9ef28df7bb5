/*
 * Connects the session to a PairingCoordinator: requests, decisions, cancellations and closed
 * connections go in, and hooks come back to answer the client and admit its connection. The
 * connection generation ties these steps together, so a decision counts just for the connection it
 * was made for. setUpLifecycle creates pairing_, which the other methods dereference, so it has to
 * run first.
 */
#include <stdexcept>

#include "DidadivuHost/CLIStreamingSession.h"
#include "DidadivuHost/pairing/PairingCoordinator.h"
#include "Platform/ComputerName.h"

// PAIRING_REQUEST, the user's decision from standard input and the admission
// of the connection the request came on.

namespace DidadivuHost {

using DidadivuProtocol::ControlMessage;
using DidadivuProtocol::ControlMessageFields;
using DidadivuProtocol::ControlMessageType;

void CLIStreamingSession::handlePairingRequest(const ControlMessage& message, std::uint64_t generation) {
    // Trust follows the certificate the client presented in TLS, never the
    // fingerprint it claims.
    std::optional<std::string> presented;
    // Without this hook the presented fingerprint stays empty; the claimed one is passed
    // separately and never takes its place.
    if (presentedCertificateFingerprint_) presented = presentedCertificateFingerprint_();
    std::optional<std::string> address;
    if (connectionRemoteAddress_) address = connectionRemoteAddress_(generation);
    pairing_->handlePairingRequest(PairingRequest{
        .deviceName = message.deviceName(),
        .claimedFingerprint = message.publicKeyFingerprint(),
        .presentedFingerprint = std::move(presented),
        .connectionGeneration = generation,
        .remoteAddress = address.value_or(std::string()),
    });
}

void CLIStreamingSession::respondToPairing(const std::string& requestId, bool approve) {
    pairing_->respondToPairing(requestId, approve);
}

void CLIStreamingSession::cancelPendingPairing() { pairing_->cancelPendingRequests(); }

// handleConnectionShutdown calls this before its own generation check, so the coordinator also
// hears about a connection that has already been replaced.
void CLIStreamingSession::endPairingOfClosedConnection(std::uint64_t generation) {
    pairing_->connectionClosed(generation);
}

namespace {

// The hooks keep references to the session and the server, so both must outlive the coordinator.
// An exception from sendControl is not caught in them and reaches the coordinator.
PairingCoordinator::Hooks pairingHooks(CLIStreamingSession& session, SessionTransport& server,
                                       std::function<bool(std::uint64_t)> admit,
                                       std::function<void(bool)> afterAdmission) {
    PairingCoordinator::Hooks hooks;
    hooks.sendPairingResponse = [&server] {
        ControlMessageFields fields;
        fields.type = ControlMessageType::pairingResponse;
        fields.deviceName = Platform::computerName();
        fields.message = "Pairing accepted";
        fields.accepted = true;
        server.sendControl(ControlMessage(std::move(fields)));
    };
    hooks.sendPairingReject = [&server](const std::string& reason) {
        ControlMessageFields fields;
        fields.type = ControlMessageType::pairingReject;
        fields.reason = reason;
        server.sendControl(ControlMessage(std::move(fields)));
    };
    hooks.admitConnection = std::move(admit);
    hooks.currentGeneration = [&session] { return session.connectionGeneration(); };
    hooks.afterAdmission = std::move(afterAdmission);
    return hooks;
}

}  // namespace

void CLIStreamingSession::setUpLifecycle(Dependencies& dependencies) {
    powerControl_ = dependencies.powerControl;
    clipboard_ = dependencies.clipboard;
    presentedCertificateFingerprint_ = std::move(dependencies.presentedCertificateFingerprint);
    connectionRemoteAddress_ = std::move(dependencies.connectionRemoteAddress);
    disconnectClient_ = std::move(dependencies.disconnectClient);
    serveConnection_ = std::move(dependencies.serveConnection);
    announceConnection_ = std::move(dependencies.announceConnection);
    outstandingDatagramCount_ = std::move(dependencies.outstandingDatagramCount);
    // Reads powerControl_, so it follows that assignment; power hooks that are already set are
    // kept.
    fillPowerHooks();

    PairingPolicy policy{requirePairingApproval_, expectedPin_, trustStoreURL_};
    // Check and admission are one step under mutex_. If a request came on generation 3 and is
    // approved when 4 is current, this returns false and connectionAdmitted_ stays as it was, so
    // the newer connection is not admitted by the older one's approval.
    auto admit = [this](std::uint64_t generation) {
        std::lock_guard lock(mutex_);
        if (generation != connectionGeneration_) return false;
        connectionAdmitted_ = true;
        return true;
    };
    // The clipboard push starts here just when the gate was in force; the monitor list is sent in
    // both cases.
    auto afterAdmission = [this](bool gateInForce) {
        if (gateInForce) startClipboardPush(true);
        sendMonitorList();
    };
    pairing_ = std::make_unique<PairingCoordinator>(std::move(policy),
                                                    pairingHooks(*this, server_, std::move(admit), std::move(afterAdmission)),
                                                    printer_, clock_, dependencies.pairingResponseTimeout);
    // Creates the wake pulses if powerControl_ is set, so it too depends on the assignments above.
    setUpConnectionLifecycle();
}

}  // namespace DidadivuHost
