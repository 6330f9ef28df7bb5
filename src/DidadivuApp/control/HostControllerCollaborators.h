#pragma once

#include <QSettings>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "DidadivuApp/control/DiagnosticsCollaborator.h"
#include "DidadivuApp/control/privacy/PrivateSessionCollaborator.h"
#include "DidadivuApp/control/trust/PairingCollaborator.h"
#include "DidadivuApp/control/trust/PairingQRCode.h"
#include "DidadivuApp/control/trust/PairingQRCodeCollaborator.h"

namespace Platform {
class RawInputEventSource;
}

namespace DidadivuApp {

class HostController;
namespace Diagnostics {
class HostPerformanceLogger;
}
namespace Privacy {
class LocalInputMonitor;
class PrivacyShield;
}  // namespace Privacy
namespace Trust {
class PairingTimer;
class TrustStore;
}  // namespace Trust

// What the controller's collaborators are made of. Every member left empty
// means the application's own piece; tests put fakes in: a whole collaborator,
// or a part of the application's one.
struct HostControllerParts {
    // The collaborators themselves; null: the application's.
    std::shared_ptr<Trust::PairingCollaborator> pairing;
    std::shared_ptr<Trust::PairingQRCodeCollaborator> pairingQRCode;
    std::shared_ptr<Privacy::PrivateSessionCollaborator> privateSession;
    std::shared_ptr<DiagnosticsCollaborator> diagnostics;

    // Where the pairing QR code's facts come from; none: the real interface
    // list, the overlay tool and the computer name.
    std::optional<Trust::PairingQRCode::Sources> pairingQRSources;
    // The pending pairing request's 30-second timer; empty: a Qt timer.
    std::function<std::unique_ptr<Trust::PairingTimer>()> pairingTimer;
    // The private session's screen cover; null: the X11 shield on $DISPLAY
    // (opened at its first use).
    std::shared_ptr<Privacy::PrivacyShield> privacyShield;
    // The raw input events the local-input monitor watches; empty: the
    // XInput2 monitor on $DISPLAY (opened when armed).
    std::function<std::unique_ptr<Platform::RawInputEventSource>()> localInputSource;
    // The performance log of each listening period; null: the application's
    // (its folder, the system clock, a Qt timer, the system log).
    std::shared_ptr<Diagnostics::HostPerformanceLogger> performanceLogger;
};

// The controller's collaborators, one of each kind, always present: the
// trust store; pairing and trust (Trust::PairingApproval over the trust
// store); the pairing QR code (Trust::PairingQRCode); the private session
// (privacy shield and local-input monitor); the diagnostics export and
// performance log (DiagnosticsAndPerformance). The application's own are made
// here for every one the parts do not give, wired to the controller: their
// commands go through its command channel, their log lines into its log,
// their state through its writers. Main thread only; made
// before the controller loads its certificate and gone before the
// controller's own parts.
class HostControllerCollaborators {
public:
    // `trustStore` is the one the controller was given (null: the file's).
    HostControllerCollaborators(HostController& controller, const HostControllerParts& parts,
                                const QString& settingsFile, const QString& hostName,
                                std::shared_ptr<Trust::TrustStore> trustStore);
    ~HostControllerCollaborators();

    HostControllerCollaborators(const HostControllerCollaborators&) = delete;
    HostControllerCollaborators& operator=(const HostControllerCollaborators&) = delete;

    const std::shared_ptr<Trust::TrustStore>& trustStore() const { return trustStore_; }
    Trust::PairingCollaborator& pairing() { return *pairing_; }
    Trust::PairingQRCodeCollaborator& pairingQRCode() { return *pairingQRCode_; }
    Privacy::PrivateSessionCollaborator& privateSession() { return *privateSession_; }
    DiagnosticsCollaborator& diagnostics() { return *diagnostics_; }
    const DiagnosticsCollaborator& diagnostics() const { return *diagnostics_; }

private:
    // The application's own pairing approval and QR code, when made here:
    // disconnected from the controller before they go.
    QObject* ownPairing_ = nullptr;
    QObject* ownPairingQRCode_ = nullptr;
    // The application's private session's shield and local-input monitor,
    // when made here: they outlive it.
    std::shared_ptr<Privacy::PrivacyShield> privacyShield_;
    std::unique_ptr<Privacy::LocalInputMonitor> localInputMonitor_;
    // The settings the trust store takes an older version's device list from.
    std::unique_ptr<QSettings> legacySettings_;
    std::shared_ptr<Trust::TrustStore> trustStore_;
    // Declared in the reverse of the order they go in: the pieces hold sinks
    // into the controller and none may call back while the others go. The
    // private session goes first (then its monitor and its shield, which puts
    // the screens back as it goes), then the QR code, the pairing (over the
    // trust store, which outlives it) and the diagnostics.
    std::shared_ptr<DiagnosticsCollaborator> diagnostics_;
    std::shared_ptr<Trust::PairingCollaborator> pairing_;
    std::shared_ptr<Trust::PairingQRCodeCollaborator> pairingQRCode_;
    std::shared_ptr<Privacy::PrivateSessionCollaborator> privateSession_;
};

}  // namespace DidadivuApp
