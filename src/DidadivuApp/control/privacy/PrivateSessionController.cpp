/*
 * Turns the client's wish for a private session and the host's display reports into commands, the
 * privacy shield and the local-input monitor. A wish first requests virtual displays; the shield
 * is applied only when the host reports them, in virtualDisplaysChanged(), and the monitor is
 * armed right after it. Local input arrives on the monitor's thread, is queued to this object's
 * thread and makes the host disconnect the client. A wish turned off, a replaced client and a
 * disconnect all end in endPrivateSession(), whereas hostStopped() undoes the local changes
 * without sending a command.
 */
#include "DidadivuApp/control/privacy/PrivateSessionController.h"

#include <QMetaObject>

#include <algorithm>

#include "DidadivuApp/control/privacy/LocalInputMonitor.h"
#include "DidadivuApp/control/privacy/PrivacyShield.h"

namespace DidadivuApp::Privacy {

using Diagnostics::LogLevel;

namespace {

namespace HostCommands = DidadivuDiagnostics::HostCommands;

constexpr int kMaximumVirtualDisplays = static_cast<int>(HostCommands::maxVirtualDisplays);

QString decimal(int value) { return QString::fromLatin1(std::to_string(value)); }

}  // namespace

PrivateSessionController::PrivateSessionController(PrivacyShield& shield, LocalInputMonitor& monitor, Sinks sinks,
                                                   QObject* parent)
    : QObject(parent), shield_(shield), monitor_(monitor), sinks_(std::move(sinks)) {
    // Called on the monitor's thread; each event becomes its own task on
    // this object's thread. Tasks still queued when this object goes are
    // dropped with it, and the destructor stops the monitor first.
    monitor_.setOnLocalInput([this] {
        QMetaObject::invokeMethod(
            this, [this] { localInputDetected(); }, Qt::QueuedConnection);
    });
}

PrivateSessionController::~PrivateSessionController() {
    monitor_.disarm();
    // The monitor is only referenced and may outlive this object; without this a later arm() would
    // copy a callback that still holds `this`.
    monitor_.setOnLocalInput(nullptr);
}

void PrivateSessionController::connectionAccepted() {
    if (connected_) {
        // Only the newest connection is served: the replaced client's private
        // session ends here and nothing of it carries over.
        endPrivateSession();
        // The start below then finds no wish, so the new client has to ask for itself. Only a wish
        // that came before a first connection is still there to be acted on.
        wish_.reset();
    }
    connected_ = true;
    localInputDisconnectSent_ = false;
    startPrivateSessionIfNeeded();
}

void PrivateSessionController::privacyModeRequested(bool enabled) {
    // Stored even while no client is connected; connectionAccepted() acts on it then.
    wish_ = enabled;
    log(LogLevel::info, QStringLiteral("Client requested private session: ") +
                            (enabled ? QStringLiteral("on") : QStringLiteral("off")));
    if (!connected_) return;
    if (enabled) {
        startPrivateSessionIfNeeded();
    } else {
        endPrivateSession();
    }
}

void PrivateSessionController::virtualDisplaysChanged(const std::vector<std::uint32_t>& displayIDs) {
    virtualDisplays_ = displayIDs;
    // Remembers whether this report answers our own request, since only such displays are released
    // below. If a client asks for two and turns the wish off before the answer,
    // endPrivateSession() finds an empty list and sends nothing; the two displays reported here
    // are then released.
    const bool answered = displaysRequested_;
    displaysRequested_ = false;
    if (!privateSessionWanted()) {
        // The wish turned off or the client left while the host was still
        // creating the displays: nobody will use them, so they end now.
        if (answered && !virtualDisplays_.empty()) {
            log(LogLevel::info,
                QStringLiteral("Private session: releasing virtual displays that are no longer wanted"));
            send(HostCommands::SetVirtualDisplays{0});
        }
        return;
    }
    applyPrivacyShieldIfNeeded();
}

void PrivateSessionController::virtualDisplaysFailed() {
    displaysRequested_ = false;
    // With the wish gone the request is not repeated by itself; the client has to ask for a
    // private session again.
    wish_.reset();
}

void PrivateSessionController::virtualDisplaysRemoved() { virtualDisplays_.clear(); }

bool PrivateSessionController::clientDisconnected(const std::optional<QString>& reason) {
    if (!connected_) return false;
    // Cleared before any sink is called, so a second report of the same end returns false and does
    // nothing.
    connected_ = false;
    endPrivateSession();
    wish_.reset();
    monitor_.disarm();
    localInputDisconnectSent_ = false;
    if (reason && !reason->isEmpty()) log(LogLevel::info, QStringLiteral("Client disconnected: ") + *reason);
    return true;
}

void PrivateSessionController::hostStopped() {
    // endPrivateSession() is not used here because it could send a command to the host that has
    // just stopped.
    shield_.restore();
    shielded_ = false;
    monitor_.disarm();
    connected_ = false;
    localInputDisconnectSent_ = false;
    displaysRequested_ = false;
    // Ids from the ended host must not be taken for virtual displays when the next request counts
    // the physical ones.
    virtualDisplays_.clear();
}

void PrivateSessionController::disarmLocalInputMonitor() { monitor_.disarm(); }

void PrivateSessionController::localInputDetected() {
    // One disconnect per client: events already queued behind the first one
    // change nothing until the client is gone.
    if (!connected_ || localInputDisconnectSent_) return;
    localInputDisconnectSent_ = true;
    log(LogLevel::warning,
        QStringLiteral("Local physical input detected during remote session \u2014 disconnecting client"));
    // The monitor and the shield are released at once, so the person at the machine gets the
    // screens back without waiting for the host. The virtual displays stay until
    // clientDisconnected() releases them.
    monitor_.disarm();
    shield_.restore();
    shielded_ = false;
    send(HostCommands::DisconnectClient{"host_local_input"});
}

// Counts the active displays that are not known virtual ones: active 1, 2, 7 with 7 virtual gives
// 2. The result is at least 1, even when the sink is missing or reports nothing, and at most the
// host's limit.
int PrivateSessionController::monitorMatchedDisplayCount() const {
    const std::vector<std::uint32_t> active =
        sinks_.activeDisplayIDs ? sinks_.activeDisplayIDs() : std::vector<std::uint32_t>{};
    const auto physical = std::count_if(active.begin(), active.end(), [this](std::uint32_t id) {
        return std::find(virtualDisplays_.begin(), virtualDisplays_.end(), id) == virtualDisplays_.end();
    });
    return static_cast<int>(std::clamp<std::ptrdiff_t>(physical, 1, kMaximumVirtualDisplays));
}

void PrivateSessionController::startPrivateSessionIfNeeded() {
    // An unset wish differs from true just as false does, so both return here.
    if (wish_ != true) return;
    const int count = monitorMatchedDisplayCount();
    log(LogLevel::info,
        QStringLiteral("Private session: requesting ") + decimal(count) + QStringLiteral(" virtual display(s)"));
    requestVirtualDisplays(count);
}

void PrivateSessionController::requestVirtualDisplays(int count) {
    const int clamped = std::min(count, kMaximumVirtualDisplays);
    // Set before the command goes out, so that even an answer arriving during the send is
    // recognised. A request for zero displays is a release and expects no list.
    if (clamped > 0) displaysRequested_ = true;
    send(HostCommands::SetVirtualDisplays{clamped});
}

void PrivateSessionController::applyPrivacyShieldIfNeeded() {
    if (!privateSessionWanted()) return;
    if (virtualDisplays_.empty()) {
        log(LogLevel::warning, QStringLiteral("Privacy shield skipped: no virtual display available"));
        return;
    }
    // Without this sink the windows are moved, as if the setting were on.
    const bool moveWindows = sinks_.moveWindowsToVirtualDisplay ? sinks_.moveWindowsToVirtualDisplay() : true;
    const PrivacyShield::ApplyResult result = shield_.apply(virtualDisplays_, moveWindows);
    // Set even when some monitors stayed uncovered: the session goes on, and the user is told
    // below.
    shielded_ = true;
    // The virtual displays may be reported again during a session; arm() then does nothing and
    // returns no failure. A real failure is only logged, and the shield stays up.
    if (const std::optional<QString> failure = monitor_.arm()) {
        log(LogLevel::warning, QStringLiteral("Local input monitor could not start (") + *failure +
                                   QStringLiteral("): local input will not end the private session"));
    }
    if (result.uncoveredMonitors > 0) {
        const QString count = decimal(result.uncoveredMonitors);
        log(LogLevel::warning, QStringLiteral("Privacy shield applied, but ") + count +
                                   QStringLiteral(" physical monitor(s) could not be covered: their screens are "
                                                  "not hidden"));
        if (sinks_.error) {
            sinks_.error(QStringLiteral("Could not cover ") + count +
                         QStringLiteral(" physical monitor(s) for the private session \u2014 your screens are NOT "
                                        "hidden. Disconnect the client, or turn those monitors off."));
        }
    } else {
        log(LogLevel::info, QStringLiteral("Privacy shield applied (virtual display is now the main display, "
                                           "physical monitors blacked out)"));
    }
    // With moving turned off the window counts say nothing, so no line about windows is logged.
    if (!(sinks_.moveWindowsToVirtualDisplay ? sinks_.moveWindowsToVirtualDisplay() : true)) return;
    if (!result.windowManagerAvailable) {
        log(LogLevel::warning, QStringLiteral("Windows were left on the blacked-out monitors: no window manager is "
                                              "running. Start a window manager that supports EWMH to move "
                                              "windows to the virtual displays."));
        return;
    }
    QString line =
        QStringLiteral("Moved ") + decimal(result.moved) + QStringLiteral(" window(s) to the virtual displays");
    if (result.leftBehind >= 1) {
        line += QStringLiteral(" \u2014 ") + decimal(result.leftBehind) +
                QStringLiteral(" left behind (full-screen or minimised windows cannot be moved)");
        log(LogLevel::warning, line);
    } else {
        log(LogLevel::info, line);
    }
}

void PrivateSessionController::endPrivateSession() {
    shield_.restore();
    shielded_ = false;
    monitor_.disarm();
    // The list is not cleared here; virtualDisplaysRemoved() does that when the host reports the
    // removal. An empty list means there is nothing to release yet, and displays still being
    // created are dealt with in virtualDisplaysChanged().
    if (!virtualDisplays_.empty()) send(HostCommands::SetVirtualDisplays{0});
}

void PrivateSessionController::log(LogLevel level, const QString& message) const {
    if (sinks_.log) sinks_.log(level, message);
}

void PrivateSessionController::send(const HostCommands::Command& command) const {
    if (sinks_.command) sinks_.command(command);
}

}  // namespace DidadivuApp::Privacy
