#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "DidadivuApp/control/diagnostics/LogEntry.h"
#include "DidadivuApp/control/privacy/PrivateSessionCollaborator.h"
#include "DidadivuDiagnostics/HostCommands.h"

namespace DidadivuApp::Privacy {

class LocalInputMonitor;
class PrivacyShield;

// The private session of a connected client: records the client's wish,
// asks the host for virtual displays, hides the physical screens once they
// exist, ends the client's session on physical input at the host, and puts
// everything back when the session, the wish or the host ends. Driven by
// the host's events on the main thread; writes commands and log lines
// through the sinks it is given.
class PrivateSessionController final : public QObject, public PrivateSessionCollaborator {
    Q_OBJECT

public:
    struct Sinks {
        // One host command; the owner writes it to the host's standard
        // input, or drops it while not listening.
        std::function<void(const DidadivuDiagnostics::HostCommands::Command&)> command;
        // One application log line.
        std::function<void(Diagnostics::LogLevel, const QString&)> log;
        // A failure the user must act on (the controller's error message).
        std::function<void(const QString&)> error;
        // The identifiers of the active displays, virtual ones included.
        std::function<std::vector<std::uint32_t>()> activeDisplayIDs;
        // The setting "didadivu.moveWindowsToVirtualDisplay".
        std::function<bool()> moveWindowsToVirtualDisplay;
    };

    // The shield and the monitor outlive the controller. The monitor's
    // callback is set here: each physical event becomes one queued call of
    // localInputDetected() on this object's thread.
    PrivateSessionController(PrivacyShield& shield, LocalInputMonitor& monitor, Sinks sinks, QObject* parent = nullptr);
    ~PrivateSessionController() override;

    // "didadivu_real_msquic_connection_accepted". A connection accepted while
    // another was active replaces it and starts with no private state.
    void connectionAccepted() override;
    // "didadivu_privacy_mode_requested".
    void privacyModeRequested(bool enabled) override;
    // "didadivu_virtual_displays_changed", with the list now known.
    void virtualDisplaysChanged(const std::vector<std::uint32_t>& displayIDs) override;
    // "didadivu_virtual_displays_failed" (the owner logs it and shows the error).
    void virtualDisplaysFailed() override;
    // "didadivu_virtual_displays_removed".
    void virtualDisplaysRemoved() override;
    // "didadivu_real_msquic_listener_stopped" (no reason),
    // "didadivu_client_disconnected" and "didadivu_quic_shutdown". True when
    // this ended an active client session (the owner then clears its
    // session figures); false for the later events of the same end.
    bool clientDisconnected(const std::optional<QString>& reason) override;
    // Listening stopped or the host exited: the screens are put back and
    // the monitor disarmed; no command is sent (the host is gone).
    void hostStopped() override;
    // Stops watching for local input (the client session ended).
    void disarmLocalInputMonitor() override;
    // Physical input at the host, on the main thread.
    void localInputDetected();

    // The number of virtual displays a private session asks for: the active
    // displays that are not virtual, at least 1 and at most 4.
    int monitorMatchedDisplayCount() const;

    std::optional<bool> clientPrivacyPreference() const { return wish_; }
    bool isConnectionActive() const { return connected_; }
    const std::vector<std::uint32_t>& activeVirtualDisplayIDs() const { return virtualDisplays_; }
    bool isShielded() const { return shielded_; }

private:
    void startPrivateSessionIfNeeded();
    void requestVirtualDisplays(int count);
    void applyPrivacyShieldIfNeeded();
    void endPrivateSession();
    bool privateSessionWanted() const { return connected_ && wish_ == true && !localInputDisconnectSent_; }
    void log(Diagnostics::LogLevel level, const QString& message) const;
    void send(const DidadivuDiagnostics::HostCommands::Command& command) const;

    PrivacyShield& shield_;
    LocalInputMonitor& monitor_;
    Sinks sinks_;
    bool connected_ = false;
    std::optional<bool> wish_;
    std::vector<std::uint32_t> virtualDisplays_;
    // A request for displays was sent and the host has not answered yet.
    bool displaysRequested_ = false;
    bool shielded_ = false;
    // A disconnect for local input was sent for the current client.
    bool localInputDisconnectSent_ = false;
};

}  // namespace DidadivuApp::Privacy
