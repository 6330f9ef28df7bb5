#include "DidadivuApp/control/HostControllerCollaborators.h"

#include <QPointer>

#include "DidadivuApp/control/DiagnosticsAndPerformanceHooks.h"
#include "DidadivuApp/control/HostController.h"
#include "DidadivuApp/control/diagnostics/HostPerformanceLogger.h"
#include "DidadivuApp/control/privacy/LocalInputMonitor.h"
#include "DidadivuApp/control/privacy/PrivateSessionController.h"
#include "DidadivuApp/control/privacy/X11PrivacyShield.h"
#include "DidadivuApp/control/settings/AppSettings.h"
#include "DidadivuApp/control/trust/PairingApproval.h"
#include "DidadivuApp/control/trust/PairingTimer.h"
#include "DidadivuApp/control/trust/TrustStore.h"
#include "DidadivuTransport/X11RawInputMonitor.h"

namespace DidadivuApp {

namespace AppSettings = Settings::AppSettings;
using Diagnostics::HostPerformanceLogger;
using Diagnostics::LogLevel;
using Privacy::LocalInputMonitor;
using Privacy::PrivateSessionController;
using Privacy::X11PrivacyShield;
using Trust::PairingApproval;
using Trust::PairingQRCode;
using Trust::TrustStore;

namespace {

// A log sink into the controller that does nothing once it is gone.
std::function<void(LogLevel, const QString&)> logInto(HostController& controller) {
    QPointer<HostController> weak(&controller);
    return [weak](LogLevel level, const QString& message) {
        if (weak) weak->addLog(level, message);
    };
}

// Fills `hook` unless the controller was given one.
template <typename Hook, typename Value>
void fill(Hook& hook, Value&& value) {
    if (!hook) hook = std::forward<Value>(value);
}

}  // namespace

HostControllerCollaborators::HostControllerCollaborators(HostController& controller, const HostControllerParts& parts,
                                                         const QString& settingsFile, const QString& hostName,
                                                         std::shared_ptr<TrustStore> trustStore)
    : trustStore_(std::move(trustStore)) {
    if (!trustStore_) {
        legacySettings_ = AppSettings::open(settingsFile);
        trustStore_ = std::make_shared<TrustStore>(TrustStore::defaultFileURL(), legacySettings_.get());
    }

    pairingApproval_ = std::make_unique<PairingApproval>(
        trustStore_.get(),
        [weak = QPointer<HostController>(&controller)](const DidadivuDiagnostics::HostCommands::Command& command) {
            if (weak) weak->sendCLICommand(command);
        },
        logInto(controller), parts.pairingTimer ? parts.pairingTimer() : nullptr);
    wirePairing(controller);

    PairingQRCode::Sources sources;
    if (parts.pairingQRSources) {
        sources = *parts.pairingQRSources;
    } else if (!hostName.isEmpty()) {
        // The name the controller was told to show is the one in the payload.
        sources.computerName = [hostName] { return hostName; };
    }
    QPointer<HostController> weak(&controller);
    pairingQRCode_ = std::make_unique<PairingQRCode>(
        [weak] {
            if (!weak) return PairingQRCode::Inputs{};
            return PairingQRCode::Inputs{weak->isListening(), weak->fingerprint(), static_cast<int>(weak->port())};
        },
        logInto(controller), std::move(sources));
    wirePairingQRCode(controller);
    wirePrivateSession(controller, parts);
    performanceLogger_ = parts.performanceLogger ? parts.performanceLogger : std::make_shared<HostPerformanceLogger>();
    wireDiagnosticsAndPerformance(controller);
}

HostControllerCollaborators::~HostControllerCollaborators() {
    // The pieces hold sinks into the controller: none may call back while the
    // others go. The session control goes before its shield and monitor; the
    // shield puts the screens back as it goes.
    privateSession_.reset();
    localInputMonitor_.reset();
    privacyShield_.reset();
    if (pairingQRCode_) pairingQRCode_->disconnect();
    if (pairingApproval_) pairingApproval_->disconnect();
    pairingQRCode_.reset();
    pairingApproval_.reset();
}

void HostControllerCollaborators::wirePairing(HostController& controller) {
    PairingApproval* approval = pairingApproval_.get();
    QObject::connect(approval, &PairingApproval::pendingRequestChanged, &controller,
                     [&controller, approval] { controller.setPendingPairingRequest(approval->pendingRequest()); });
    auto& hooks = controller.hooks();
    fill(hooks.pairingRequestEvent, [approval](const QJsonObject& event) { approval->handleRequestEvent(event); });
    fill(hooks.pairingResultEvent, [approval](const QJsonObject& event) { approval->handleResultEvent(event); });
    fill(hooks.respondToPairingRequest, [approval](bool approve) { approval->respond(approve); });
    fill(hooks.cancelPendingPairingRequest, [approval] { approval->cancelPending(); });
    TrustStore* store = trustStore_.get();
    fill(hooks.recordConnection, [store](const QString& deviceName) { store->recordConnection(deviceName); });
    fill(hooks.recordAdmittedConnection,
         [store](const QString& fingerprint) { store->recordConnectionByFingerprint(fingerprint); });
}

void HostControllerCollaborators::wirePairingQRCode(HostController& controller) {
    PairingQRCode* qr = pairingQRCode_.get();
    QObject::connect(qr, &PairingQRCode::changed, &controller, [&controller, qr] {
        if (!qr->hostName().isEmpty()) controller.setHostName(qr->hostName());
        controller.setHostAddress(qr->hostAddress());
        controller.setPairingPayload(qr->payload());
        controller.setPairingQRCode(qr->image());
    });
    auto& hooks = controller.hooks();
    fill(hooks.refreshPairingQRCode, [qr](bool force) { qr->refresh(force); });
    fill(hooks.startPairingQRRefreshTimer, [qr] { qr->startRefreshTimer(); });
    fill(hooks.stopPairingQRRefreshTimer, [qr] { qr->stopRefreshTimer(); });
    fill(hooks.clearPairingQRCode, [qr] { qr->clear(); });
}

void HostControllerCollaborators::wirePrivateSession(HostController& controller, const HostControllerParts& parts) {
    privacyShield_ = parts.privacyShield ? parts.privacyShield : std::make_shared<X11PrivacyShield>();
    localInputMonitor_ = std::make_unique<LocalInputMonitor>(
        parts.localInputSource ? parts.localInputSource() : std::make_unique<DidadivuTransport::X11RawInputMonitor>());

    QPointer<HostController> weak(&controller);
    PrivateSessionController::Sinks sinks;
    sinks.command = [weak](const DidadivuDiagnostics::HostCommands::Command& command) {
        if (weak) weak->sendCLICommand(command);
    };
    sinks.log = logInto(controller);
    sinks.error = [weak](const QString& message) {
        if (weak) weak->setErrorMessage(message);
    };
    sinks.activeDisplayIDs = [weak] {
        std::vector<std::uint32_t> ids;
        if (weak) {
            for (auto id : weak->activeDisplayIDs()) ids.push_back(id);
        }
        return ids;
    };
    sinks.moveWindowsToVirtualDisplay = [weak] { return weak ? weak->moveWindowsToVirtualDisplay() : true; };
    // Its own callback on the monitor hands each physical event to the main
    // thread as a task of its own.
    privateSession_ = std::make_unique<PrivateSessionController>(*privacyShield_, *localInputMonitor_, std::move(sinks));

    PrivateSessionController* session = privateSession_.get();
    LocalInputMonitor* monitor = localInputMonitor_.get();
    auto& hooks = controller.hooks();
    fill(hooks.privacyModeRequested, [session](bool enabled) { session->privacyModeRequested(enabled); });
    fill(hooks.connectionAccepted, [session] { session->connectionAccepted(); });
    fill(hooks.virtualDisplaysChanged, [session](const QList<std::uint32_t>& ids) {
        session->virtualDisplaysChanged(std::vector<std::uint32_t>(ids.begin(), ids.end()));
    });
    fill(hooks.virtualDisplaysFailed, [session] { session->virtualDisplaysFailed(); });
    fill(hooks.virtualDisplaysRemoved, [session] { session->virtualDisplaysRemoved(); });
    // The end of a client session ends its private session there; the
    // controller logs the reason itself.
    fill(hooks.clientDisconnected, [session](const std::optional<QString>&) { session->clientDisconnected(std::nullopt); });
    fill(hooks.endPrivateSession, [] {});
    fill(hooks.disconnectClientDueToLocalInput, [session] { session->localInputDetected(); });
    // Listening stopped or the host ended: screens back, monitor off, no command.
    fill(hooks.restorePrivateSessionScreens, [session] { session->hostStopped(); });
    fill(hooks.disarmLocalInputMonitor, [monitor] { monitor->disarm(); });
    fill(hooks.monitorMatchedDisplayCount, [session] { return static_cast<std::int64_t>(session->monitorMatchedDisplayCount()); });
}

void HostControllerCollaborators::wireDiagnosticsAndPerformance(HostController& controller) {
    auto& hooks = controller.hooks();
    const HostControllerHooks given = hooks;
    installDiagnosticsAndPerformanceHooks(controller, performanceLogger_);
    const auto keep = [](auto& hook, const auto& givenHook) {
        if (givenHook) hook = givenHook;
    };
    keep(hooks.exportDiagnostics, given.exportDiagnostics);
    keep(hooks.defaultDiagnosticsPath, given.defaultDiagnosticsPath);
    keep(hooks.startPerformanceSession, given.startPerformanceSession);
    keep(hooks.stopPerformanceSession, given.stopPerformanceSession);
    keep(hooks.finalizePerformanceLogging, given.finalizePerformanceLogging);
}

}  // namespace DidadivuApp
