/*
 * Fills each collaborator slot that the caller's parts leave empty and wires what it builds to the
 * controller. The constructor settles the trust store first, because the pairing approval is built
 * over it, then goes on to pairing, the QR code, the private session and the diagnostics. A
 * collaborator that is handed in is taken as it is, and gets none of the sinks or signal
 * connections made here. The destructor cuts those connections before the members are released.
 */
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
    // QPointer turns null in QObject's destructor, which runs after the members of HostController
    // itself are gone. While those members are being destroyed the sink still reaches the
    // controller, so the holders of these sinks have to go before them.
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

}  // namespace

HostControllerCollaborators::HostControllerCollaborators(HostController& controller, const HostControllerParts& parts,
                                                         const QString& settingsFile, const QString& hostName,
                                                         std::shared_ptr<TrustStore> trustStore)
    : trustStore_(std::move(trustStore)) {
    // The store gets a bare pointer to the settings, so a member keeps them open. It is declared
    // before trustStore_ and therefore destroyed after that hold on the store is released. With a
    // store handed in, legacySettings_ stays null.
    if (!trustStore_) {
        legacySettings_ = AppSettings::open(settingsFile);
        trustStore_ = std::make_shared<TrustStore>(TrustStore::defaultFileURL(), legacySettings_.get());
    }

    pairing_ = parts.pairing;
    if (!pairing_) {
        auto approval =
            std::make_shared<PairingApproval>(trustStore_.get(), commandsInto(controller), logInto(controller),
                                              parts.pairingTimer ? parts.pairingTimer() : nullptr);
        // The slot captures a plain pointer because a shared_ptr stored in the approval's own
        // connection would keep the approval alive for good. The connection ends with its sender,
        // so the pointer is valid whenever the slot runs.
        PairingApproval* published = approval.get();
        QObject::connect(published, &PairingApproval::pendingRequestChanged, &controller, [&controller, published] {
            controller.setPendingPairingRequest(published->pendingRequest());
        });
        ownPairing_ = published;
        pairing_ = std::move(approval);
    }

    pairingQRCode_ = parts.pairingQRCode;
    if (!pairingQRCode_) {
        // Given sources win as a whole and hostName is then ignored. Otherwise a hostName of
        // "desk" replaces just the computer name, and an empty one leaves the sources at their
        // defaults.
        PairingQRCode::Sources sources;
        if (parts.pairingQRSources) {
            sources = *parts.pairingQRSources;
        } else if (!hostName.isEmpty()) {
            // The name the controller was told to show is the one in the payload.
            sources.computerName = [hostName] { return hostName; };
        }
        // Inputs are read at each call, not copied now: the collaborators are made before the
        // certificate is loaded, so the fingerprint and port of this moment would be out of date
        // later.
        auto qr = std::make_shared<PairingQRCode>(
            [weak = QPointer<HostController>(&controller)] {
                if (!weak) return PairingQRCode::Inputs{};
                return PairingQRCode::Inputs{weak->isListening(), weak->fingerprint(), static_cast<int>(weak->port())};
            },
            logInto(controller), std::move(sources));
        PairingQRCode* published = qr.get();
        QObject::connect(published, &PairingQRCode::changed, &controller, [&controller, published] {
            // An empty name is skipped so that the controller keeps the one it shows. Address,
            // payload and image are passed on even when empty, which lets the QR code clear them.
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
        // The monitor's own callback hands each physical event to the main
        // thread as a task of its own.
        privacyShield_ = parts.privacyShield ? parts.privacyShield : std::make_shared<X11PrivacyShield>();
        localInputMonitor_ = std::make_unique<LocalInputMonitor>(
            parts.localInputSource ? parts.localInputSource() : std::make_unique<Platform::X11RawInputMonitor>());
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
        // Once the controller is gone there is no setting to read and the answer falls back to
        // true; the display list above falls back to empty.
        sinks.moveWindowsToVirtualDisplay = [weak] {
            return weak ? weak->settings().moveWindowsToVirtualDisplay() : true;
        };
        privateSession_ =
            std::make_shared<PrivateSessionController>(*privacyShield_, *localInputMonitor_, std::move(sinks));
    }

    diagnostics_ = parts.diagnostics;
    if (!diagnostics_) {
        diagnostics_ = std::make_shared<DiagnosticsAndPerformance>(
            controller, parts.performanceLogger ? parts.performanceLogger : std::make_shared<HostPerformanceLogger>());
    }
}

HostControllerCollaborators::~HostControllerCollaborators() {
    // Both pointers are null for collaborators that were handed in. For the others the objects are
    // still alive here, as the shared pointers are released after this body, and a signal sent
    // during that release no longer reaches the controller's setters.
    if (ownPairingQRCode_) ownPairingQRCode_->disconnect();
    if (ownPairing_) ownPairing_->disconnect();
}

}  // namespace DidadivuApp
