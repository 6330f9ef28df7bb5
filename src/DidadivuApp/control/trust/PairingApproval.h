#pragma once

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "DidadivuApp/control/diagnostics/LogEntry.h"
#include "DidadivuApp/control/trust/PairingCollaborator.h"
#include "DidadivuApp/control/trust/PairingRequest.h"
#include "DidadivuApp/control/trust/PairingTimer.h"
#include "DidadivuDiagnostics/HostCommands.h"

namespace DidadivuApp::Trust {

class TrustStore;

// The application's side of pairing: the host's request event becomes the
// pending request the approval alert shows; the user has 30 seconds; the
// answer goes back to the host as a "pairingRespond" command; and when the
// host reports the approved pairing, the device the user approved is
// remembered in the trust store with the certificate it presented.
//
// A device is remembered only from an approved result whose "requestId" is a
// request this user approved and whose "fingerprint" (the certificate the
// client presented) is that request's: never by a device name alone, never
// for a result with the reason "trusted".
//
// Main thread only.
class PairingApproval : public QObject, public PairingCollaborator {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds timeout{30000};

    // Receives each command for the host (a HostCommands::PairingRespond).
    using CommandSink = std::function<void(const DidadivuDiagnostics::HostCommands::Command& command)>;
    using LogSink = std::function<void(Diagnostics::LogLevel level, const QString& message)>;

    // `trustStore` may be null (nothing is remembered); `timer` null uses a QTimer.
    PairingApproval(TrustStore* trustStore, CommandSink commands, LogSink log,
                    std::unique_ptr<PairingTimer> timer = nullptr, QObject* parent = nullptr);
    ~PairingApproval() override;

    // "didadivu_pairing_request" and "didadivu_pairing_result", parsed, after
    // the event line itself was logged.
    void handleRequestEvent(const QJsonObject& event) override;
    void handleResultEvent(const QJsonObject& event) override;

    // The alert's Approve (true) and Reject (false) buttons.
    void respond(bool approve) override;
    // Drops the pending request and its timer without answering the host:
    // the alert was dismissed, the host stopped or ended.
    void cancelPending() override;
    // A connection accepted under this device name, or admitted with a
    // certificate of this fingerprint: its device's last connection in the
    // trust store (nothing without one).
    void recordConnection(const QString& deviceName) override;
    void recordAdmittedConnection(const QString& fingerprint) override;

    const std::optional<PairingRequest>& pendingRequest() const { return pending_; }

signals:
    // The pending request appeared, was replaced or went away.
    void pendingRequestChanged();
    // A new request waits for the user. Show its name only through
    // displaySafeDeviceName() and its fingerprint in a widget of its own. The
    // window shows and raises itself
    // and, when it was hidden, the tray puts up a message, so that a request
    // never times out unseen.
    void attentionNeeded(const DidadivuApp::Trust::PairingRequest& request);

private:
    void handleTimeout(const QString& requestId);
    // Why a result event closed the pending request, for its log line.
    static QString closingReason(const QString& reason);
    void rememberApproved(const PairingRequest& request);
    void log(Diagnostics::LogLevel level, const QString& message) const;

    TrustStore* trustStore_;
    CommandSink commands_;
    LogSink log_;
    std::unique_ptr<PairingTimer> timer_;
    std::optional<PairingRequest> pending_;
    // Requests the user approved whose result has not come yet, oldest first.
    QList<PairingRequest> approved_;
};

}  // namespace DidadivuApp::Trust
