#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <optional>

#include "DidadivuApp/control/diagnostics/LogEntry.h"
#include "DidadivuApp/control/trust/PairingRequest.h"

namespace DidadivuApp {

class HostController;

// What the main window, its alerts, the listener button and the tray item
// read and call: the narrow part of HostController (which is one), so the
// widgets can be driven by a fake in tests. Main thread only.
class ShellModel : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~ShellModel() override = default;

    // The application's controller behind this view, for the tab pages that
    // show more of it; null where there is none (tests with a fake).
    virtual HostController* hostController() const { return nullptr; }

    virtual bool isListening() const = 0;
    virtual std::int64_t port() const = 0;
    virtual bool currentConnectionActive() const = 0;
    virtual std::optional<QString> errorMessage() const = 0;
    virtual void setErrorMessage(const std::optional<QString>& message) = 0;
    virtual std::optional<Trust::PairingRequest> pendingPairingRequest() const = 0;
    virtual bool autostart() const = 0;

    virtual void startListening() = 0;
    // Returns at once; isListeningChanged(false) follows when the host is gone.
    virtual void stopListening() = 0;
    // Answers the pending request; the controller clears it.
    virtual void respondToPairingRequest(bool approve) = 0;
    // Drops the pending request on this side without an answer to the host.
    virtual void cancelPendingPairingRequest() = 0;

    // Empties the log list and notes that it was cleared.
    virtual void clearLog() = 0;
    virtual void addLog(Diagnostics::LogLevel level, const QString& message) = 0;
    // Writes the diagnostics export to `destination`; throws on failure.
    virtual QString exportDiagnostics(const QString& destination) = 0;

signals:
    void isListeningChanged(bool value);
    void portChanged(qint64 value);
    void currentConnectionActiveChanged(bool value);
    void errorMessageChanged(std::optional<QString> value);
    void pendingPairingRequestChanged(std::optional<DidadivuApp::Trust::PairingRequest> value);
};

}  // namespace DidadivuApp
