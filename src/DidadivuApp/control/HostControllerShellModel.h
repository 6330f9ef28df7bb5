/*
 * Adapts a HostController to the ShellModel interface that the widgets are written against. It
 * holds one reference and caches nothing, so there is no copied state here that could fall out of
 * step with the controller.
 */
#pragma once

#include "DidadivuApp/control/ShellModel.h"

namespace DidadivuApp {

class HostController;

// The window's and the tray item's view of the application's HostController:
// forwards every read, change signal and operation.
class HostControllerShellModel final : public ShellModel {
    Q_OBJECT

public:
    // The controller is held by reference and not owned, so it must outlive this object; `parent`
    // governs the adapter's own lifetime.
    explicit HostControllerShellModel(HostController& controller, QObject* parent = nullptr);

    // Not null here, unlike the base class's default.
    HostController* hostController() const override { return &controller_; }

    bool isListening() const override;
    std::int64_t port() const override;
    bool currentConnectionActive() const override;
    std::optional<QString> errorMessage() const override;
    void setErrorMessage(const std::optional<QString>& message) override;
    std::optional<Trust::PairingRequest> pendingPairingRequest() const override;
    bool autostart() const override;
    void startListening() override;
    void stopListening() override;
    void respondToPairingRequest(bool approve) override;
    void cancelPendingPairingRequest() override;
    void clearLog() override;
    void addLog(Diagnostics::LogLevel level, const QString& message) override;
    QString exportDiagnostics(const QString& destination) override;

private:
    HostController& controller_;
};

}  // namespace DidadivuApp
