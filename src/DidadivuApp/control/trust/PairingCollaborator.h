#pragma once

#include <QJsonObject>
#include <QString>

namespace DidadivuApp::Trust {

// Pairing and trust as the controller sees them: the host's pairing events
// go in, the user's answer goes out, admitted connections are remembered.
// The application's is PairingApproval over the trust store. Main thread only.
class PairingCollaborator {
public:
    virtual ~PairingCollaborator() = default;

    // "didadivu_pairing_request" and "didadivu_pairing_result", after the
    // line itself was logged.
    virtual void handleRequestEvent(const QJsonObject& event) = 0;
    virtual void handleResultEvent(const QJsonObject& event) = 0;
    // The user's answer to the pending request.
    virtual void respond(bool approve) = 0;
    // Drops the pending request and its timer without answering.
    virtual void cancelPending() = 0;
    // A client connection was accepted with this device name.
    virtual void recordConnection(const QString& deviceName) = 0;
    // The host admitted a connection (a pairing result approved as "trusted"
    // or "approved") that presented this certificate fingerprint.
    virtual void recordAdmittedConnection(const QString& fingerprint) = 0;
};

}  // namespace DidadivuApp::Trust
