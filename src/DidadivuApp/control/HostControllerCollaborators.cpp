#include "DidadivuApp/control/HostControllerCollaborators.h"

#include <QPointer>

#include <vector>

#include "DidadivuApp/control/DiagnosticsAndPerformance.h"
#include "DidadivuApp/control/HostController.h"
#include "DidadivuApp/control/diagnostics/HostPerformanceLogger.h"
#include "DidadivuApp/control/privacy/LocalInputMonitor.h"
#include "DidadivuApp/control/privacy/PrivateSessionController.h"
#include "DidadivuApp/control/privacy/X11PrivacyShield.h"
#include "DidadivuApp/control/settings/AppSettings.h"
#include "DidadivuApp/control/trust/PairingApproval.h"
#include "DidadivuApp/control/trust/PairingTimer.h"
#include "DidadivuApp/control/trust/TrustStore.h"
#include "Platform/X11RawInputMonitor.h"

namespace DidadivuApp {

namespace AppSettings = Settings::AppSettings;
namespace HostCommands = DidadivuDiagnostics::HostCommands;
using Diagnostics::HostPerformanceLogger;
using Diagnostics::LogLevel;
using Privacy::LocalInputMonitor;
using Privacy::PrivacyShield;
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

// A command sink into the controller's command channel that does nothing once
// it is gone.
std::function<void(const HostCommands::Command&)> commandsInto(HostController& controller) {
    QPointer<HostController> weak(&controller);
    return [weak](const HostCommands::Command& command) {
        if (weak) weak->sendCLICommand(command);
    };
}

// The private-session controller with its privacy shield and local-input
// monitor (its own callback on the monitor hands each physical event to the
// main thread as a task of its own).
class AppPrivateSession final : public PrivateSessionCollaborator {
public:
    AppPrivateSession(HostController& controller, std::shared_ptr<PrivacyShield> shield,
                      std::unique_ptr<Platform::RawInputEventSource> source)
        : shield_(std::move(shield)), monitor_(std::move(source)) {
        QPointer<HostController> weak(&controller);
        PrivateSessionController::Sinks sinks;
        sinks.command = commandsInto(controller);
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
        sinks.moveWindowsToVirtualDisplay = [weak] { return weak ? weak->settings().moveWindowsToVirtualDisplay() : true; };
        session_ = std::make_unique<PrivateSessionController>(*shield_, monitor_, std::move(sinks));
    }
    ~AppPrivateSession() override = default;

    void connectionAccepted() override { session_->connectionAccepted(); }
    void privacyModeRequested(bool enabled) override { session_->privacyModeRequested(enabled); }
    void virtualDisplaysChanged(const QList<std::uint32_t>& ids) override {
        session_->virtualDisplaysChanged(std::vector<std::uint32_t>(ids.begin(), ids.end()));
    }
    void virtualDisplaysFailed() override { session_->virtualDisplaysFailed(); }
    void virtualDisplaysRemoved() override { session_->virtualDisplaysRemoved(); }
    // The controller logs the reason itself.
    void clientDisconnected() override { session_->clientDisconnected(std::nullopt); }
    // Screens back, monitor off, no command.
    void hostStopped() override { session_->hostStopped(); }
    void disarmLocalInputMonitor() override { monitor_.disarm(); }

private:
    // Declared in the reverse of the order they go in: the session control
    // goes before its monitor and shield; the shield puts the screens back as
    // it goes.
    std::shared_ptr<PrivacyShield> shield_;
    LocalInputMonitor monitor_;
    std::unique_ptr<PrivateSessionController> session_;
};

}  // namespace

HostControllerCollaborators::HostControllerCollaborators(HostController& controller, const HostControllerParts& parts,
                                                         const QString& settingsFile, const QString& hostName,
                                                         std::shared_ptr<TrustStore> trustStore)
    : trustStore_(std::move(trustStore)) {
    if (!trustStore_) {
        legacySettings_ = AppSettings::open(settingsFile);
        trustStore_ = std::make_shared<TrustStore>(TrustStore::defaultFileURL(), legacySettings_.get());
    }

    pairing_ = parts.pairing;
    if (!pairing_) {
        auto approval = std::make_shared<PairingApproval>(trustStore_.get(), commandsInto(controller), logInto(controller),
                                                          parts.pairingTimer ? parts.pairingTimer() : nullptr);
        PairingApproval* published = approval.get();
        QObject::connect(published, &PairingApproval::pendingRequestChanged, &controller,
                         [&controller, published] { controller.setPendingPairingRequest(published->pendingRequest()); });
        ownPairing_ = published;
        pairing_ = std::move(approval);
    }

    pairingQRCode_ = parts.pairingQRCode;
    if (!pairingQRCode_) {
        PairingQRCode::Sources sources;
        if (parts.pairingQRSources) {
            sources = *parts.pairingQRSources;
        } else if (!hostName.isEmpty()) {
            // The name the controller was told to show is the one in the payload.
            sources.computerName = [hostName] { return hostName; };
        }
        auto qr = std::make_shared<PairingQRCode>(
            [weak = QPointer<HostController>(&controller)] {
                if (!weak) return PairingQRCode::Inputs{};
                return PairingQRCode::Inputs{weak->isListening(), weak->fingerprint(), static_cast<int>(weak->port())};
            },
            logInto(controller), std::move(sources));
        PairingQRCode* published = qr.get();
        QObject::connect(published, &PairingQRCode::changed, &controller, [&controller, published] {
            if (!published->hostName().isEmpty()) controller.setHostName(published->hostName());
            controller.setHostAddress(published->hostAddress());
            controller.setPairingPayload(published->payload());
            controller.setPairingQRCode(published->image());
        });
        ownPairingQRCode_ = published;
        pairingQRCode_ = std::move(qr);
    }

    privateSession_ = parts.privateSession;
    if (!privateSession_) {
        privateSession_ = std::make_shared<AppPrivateSession>(
            controller, parts.privacyShield ? parts.privacyShield : std::make_shared<X11PrivacyShield>(),
            parts.localInputSource ? parts.localInputSource()
                                   : std::make_unique<Platform::X11RawInputMonitor>());
    }

    diagnostics_ = parts.diagnostics;
    if (!diagnostics_) {
        diagnostics_ = std::make_shared<DiagnosticsAndPerformance>(
            controller, parts.performanceLogger ? parts.performanceLogger : std::make_shared<HostPerformanceLogger>());
    }
}

HostControllerCollaborators::~HostControllerCollaborators() {
    if (ownPairingQRCode_) ownPairingQRCode_->disconnect();
    if (ownPairing_) ownPairing_->disconnect();
}

}  // namespace DidadivuApp
