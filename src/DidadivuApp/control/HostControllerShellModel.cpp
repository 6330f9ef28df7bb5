/*
 * Presents a HostController through the ShellModel interface: changes come out as relayed signals,
 * while reads and commands go straight to the controller. No state is copied here, so a getter
 * called in answer to a signal returns what the controller holds at that moment. The controller is
 * held by reference and not owned, so it must outlive every call made on this model.
 */
#include "DidadivuApp/control/HostControllerShellModel.h"

#include "DidadivuApp/control/HostController.h"

namespace DidadivuApp {

using Diagnostics::LogLevel;
using Trust::PairingRequest;

HostControllerShellModel::HostControllerShellModel(HostController& controller, QObject* parent)
    : ShellModel(parent)
    , controller_(controller)
{
    // Each connection joins signal to signal with no slot between, so within one thread the
    // model's signal goes out during the controller's own emit. The connections end when either
    // object is destroyed.
    connect(&controller_, &HostController::isListeningChanged, this, &ShellModel::isListeningChanged);
    connect(&controller_, &HostController::portChanged, this, &ShellModel::portChanged);
    connect(&controller_, &HostController::currentConnectionActiveChanged, this,
            &ShellModel::currentConnectionActiveChanged);
    connect(&controller_, &HostController::errorMessageChanged, this, &ShellModel::errorMessageChanged);
    connect(&controller_, &HostController::pendingPairingRequestChanged, this,
            &ShellModel::pendingPairingRequestChanged);
}

bool HostControllerShellModel::isListening() const
{
    return controller_.isListening();
}

std::int64_t HostControllerShellModel::port() const
{
    return controller_.port();
}

bool HostControllerShellModel::currentConnectionActive() const
{
    return controller_.currentConnectionActive();
}

std::optional<QString> HostControllerShellModel::errorMessage() const
{
    return controller_.errorMessage();
}

void HostControllerShellModel::setErrorMessage(const std::optional<QString>& message)
{
    controller_.setErrorMessage(message);
}

std::optional<PairingRequest> HostControllerShellModel::pendingPairingRequest() const
{
    return controller_.pendingPairingRequest();
}

bool HostControllerShellModel::autostart() const
{
    // Read from the settings at each call; the constructor relays no signal for it, so a caller
    // that needs the current value has to ask again.
    return controller_.settings().autostart();
}

void HostControllerShellModel::startListening()
{
    controller_.startListening();
}

void HostControllerShellModel::stopListening()
{
    controller_.stopListening();
}

void HostControllerShellModel::respondToPairingRequest(bool approve)
{
    controller_.respondToPairingRequest(approve);
}

void HostControllerShellModel::cancelPendingPairingRequest()
{
    controller_.cancelPendingPairingRequest();
}

void HostControllerShellModel::clearLog()
{
    controller_.clearLog();
}

void HostControllerShellModel::addLog(LogLevel level, const QString& message)
{
    controller_.addLog(level, message);
}

QString HostControllerShellModel::exportDiagnostics(const QString& destination)
{
    return controller_.exportDiagnostics(destination);
}

}  // namespace DidadivuApp
