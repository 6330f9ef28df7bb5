#pragma once

#include <QSettings>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "DidadivuApp/control/trust/PairingQRCode.h"

namespace Platform {
class RawInputEventSource;
}

namespace DidadivuApp {

class HostController;
namespace Diagnostics { class HostPerformanceLogger; }
namespace Privacy {
class LocalInputMonitor;
class PrivacyShield;
class PrivateSessionController;
}  // namespace Privacy
namespace Trust {
class PairingApproval;
class PairingTimer;
class TrustStore;
}  // namespace Trust

// What the controller's own collaborators are made of. Every member left
// empty means the real piece; tests put fakes in.
struct HostControllerParts {
    // Off: the controller makes no collaborator and only the hooks it is
    // given act (each hook's plain behaviour otherwise).
    bool enabled = true;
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

// The collaborators a running application needs, made and owned by the
// controller and plugged into its hooks: the trust store, the pairing
// approval, the pairing QR code, the private session (privacy shield and
// local-input monitor), the performance log and the diagnostics export. A hook the controller was given already is
// left as it is. Their commands go through the controller's command channel,
// their log lines through its log, their state through its writers. Main
// thread only; made before the controller loads its certificate and gone
// before the controller's own parts.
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
    Trust::PairingApproval& pairingApproval() { return *pairingApproval_; }
    Trust::PairingQRCode& pairingQRCode() { return *pairingQRCode_; }
    Privacy::PrivateSessionController& privateSession() { return *privateSession_; }
    Privacy::LocalInputMonitor& localInputMonitor() { return *localInputMonitor_; }
    Diagnostics::HostPerformanceLogger& performanceLogger() { return *performanceLogger_; }

private:
    void wirePairing(HostController& controller);
    void wirePairingQRCode(HostController& controller);
    void wirePrivateSession(HostController& controller, const HostControllerParts& parts);
    void wireDiagnosticsAndPerformance(HostController& controller);

    // The settings the trust store takes an older version's device list from.
    std::unique_ptr<QSettings> legacySettings_;
    std::shared_ptr<Trust::TrustStore> trustStore_;
    std::unique_ptr<Trust::PairingApproval> pairingApproval_;
    std::unique_ptr<Trust::PairingQRCode> pairingQRCode_;
    // The session control refers to the shield and the monitor: it goes first.
    std::shared_ptr<Privacy::PrivacyShield> privacyShield_;
    std::unique_ptr<Privacy::LocalInputMonitor> localInputMonitor_;
    std::unique_ptr<Privacy::PrivateSessionController> privateSession_;
    std::shared_ptr<Diagnostics::HostPerformanceLogger> performanceLogger_;
};

}  // namespace DidadivuApp
