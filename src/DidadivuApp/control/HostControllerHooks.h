#pragma once

#include <QJsonObject>
#include <QString>
#include <QList>
#include <cstdint>
#include <functional>
#include <optional>

namespace DidadivuApp {

// The places where the controller hands work to its collaborators (pairing
// approval, trust store, pairing QR code, private session, performance log,
// diagnostics). Each is optional: an empty hook means "nothing to do" and the
// controller keeps its own plain behaviour, given beside each hook.
// The controller's own collaborators (HostControllerCollaborators) fill every
// hook it was not given; tests fill the ones they watch. Every hook is called
// on the main thread.
struct HostControllerHooks {
    // --- pairing approval and trust store ---
    // A "didadivu_pairing_request" event (after the line was logged). Without
    // a hook the controller publishes the request as pendingPairingRequest.
    std::function<void(const QJsonObject& event)> pairingRequestEvent;
    // A "didadivu_pairing_result" event (after the line was logged).
    std::function<void(const QJsonObject& event)> pairingResultEvent;
    // The user's answer. Without a hook the controller sends pairingRespond
    // for the pending request and clears it.
    std::function<void(bool approve)> respondToPairingRequest;
    // Drops the pending request and its timer without answering. Without a
    // hook the controller clears pendingPairingRequest.
    std::function<void()> cancelPendingPairingRequest;
    // A client connection was accepted with this device name.
    std::function<void(const QString& deviceName)> recordConnection;
    // The host admitted a connection (a pairing result approved as "trusted"
    // or "approved") that presented this certificate fingerprint.
    std::function<void(const QString& fingerprint)> recordAdmittedConnection;

    // --- pairing QR code ---
    // Rebuilds hostName/hostAddress/pairingPayload/pairingQRCode through the
    // controller's setters. `force` is false only for the periodic refresh.
    std::function<void(bool force)> refreshPairingQRCode;
    std::function<void()> startPairingQRRefreshTimer;
    std::function<void()> stopPairingQRRefreshTimer;
    // Without a hook the controller empties the payload and the image.
    std::function<void()> clearPairingQRCode;

    // --- private session ---
    // A client connection was accepted (after the end of one it replaced).
    // Without a hook the controller calls startPrivateSessionIfNeeded().
    std::function<void()> connectionAccepted;
    // The host reported its virtual displays (the list now known). Without a
    // hook the controller calls applyPrivacyShieldIfNeeded().
    std::function<void(const QList<std::uint32_t>& displayIDs)> virtualDisplaysChanged;
    // The host could not create the displays (after the error was shown).
    std::function<void()> virtualDisplaysFailed;
    // The host removed its virtual displays.
    std::function<void()> virtualDisplaysRemoved;
    std::function<void(bool enabled)> privacyModeRequested;
    std::function<void()> startPrivateSessionIfNeeded;
    std::function<void()> applyPrivacyShieldIfNeeded;
    std::function<void()> endPrivateSession;
    // The end of a client session (reason absent for a listener stop).
    std::function<void(const std::optional<QString>& reason)> clientDisconnected;
    std::function<void()> disconnectClientDueToLocalInput;
    // Removes covers, releases displays, puts the arrangement and the moved
    // windows back. Called by stop, unexpected exit and connection replacement.
    std::function<void()> restorePrivateSessionScreens;
    std::function<void()> disarmLocalInputMonitor;
    std::function<std::int64_t()> monitorMatchedDisplayCount;

    // --- performance log ---
    // Starts the periodic performance log for a new listening period.
    std::function<void(const QString& sessionId)> startPerformanceSession;
    // A failed launch: stop without a summary.
    std::function<void()> stopPerformanceSession;
    // Stop and analyse; publishes performanceSummary through the controller.
    std::function<void()> finalizePerformanceLogging;

    // --- diagnostics export ---
    // Writes the export to `destination` (empty: the default file) and returns
    // the path written; throws what the file writer throws.
    std::function<QString(const QString& destination)> exportDiagnostics;
    std::function<QString()> defaultDiagnosticsPath;
};

}  // namespace DidadivuApp
