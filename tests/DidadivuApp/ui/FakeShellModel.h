/*
 * Gives UI tests a shell model with no host behind it. Widgets read its state through the
 * ShellModel overrides, and the operations they call end up in counters and lists for a test to
 * check. The set functions store the new value before they emit the matching signal, so a slot
 * that reads the model back finds the new state. A test that writes a field directly emits
 * nothing, so widgets already connected are not told.
 */
#pragma once

#include <QStringList>
#include <stdexcept>
#include <vector>

#include "DidadivuApp/control/ShellModel.h"

namespace DidadivuApp {

// A ShellModel whose state tests set directly; records every operation.
class FakeShellModel : public ShellModel {
public:
    bool listening = false;
    std::int64_t portValue = 8484;
    bool connected = false;
    std::optional<QString> error;
    std::optional<Trust::PairingRequest> pending;
    bool autostartValue = false;

    int startCalls = 0;
    int stopCalls = 0;
    std::vector<std::pair<QString, bool>> responses;  // request id, approve
    int cancelCalls = 0;
    int clearLogCalls = 0;
    QStringList logLines;
    QStringList exports;
    bool failExport = false;
    // When set, startListening() turns the model listening.
    bool startSucceeds = true;

    bool isListening() const override { return listening; }
    std::int64_t port() const override { return portValue; }
    bool currentConnectionActive() const override { return connected; }
    std::optional<QString> errorMessage() const override { return error; }
    void setErrorMessage(const std::optional<QString>& message) override {
        // An unchanged message emits nothing. The optionals are compared, so an empty QString
        // differs from nullopt and is announced as an error.
        if (error != message) {
            error = message;
            emit errorMessageChanged(error);
        }
    }
    std::optional<Trust::PairingRequest> pendingPairingRequest() const override { return pending; }
    bool autostart() const override { return autostartValue; }

    void startListening() override {
        ++startCalls;
        if (startSucceeds) {
            setListening(true);
        }
    }
    // Leaves listening true. The test ends it with setListening(false), which makes the time
    // between the request to stop and the stop visible.
    void stopListening() override { ++stopCalls; }
    void respondToPairingRequest(bool approve) override {
        // The id has to be read before setPending() clears the request. With nothing pending no
        // answer is recorded, but the signal is still emitted.
        if (pending) {
            responses.emplace_back(pending->id, approve);
        }
        setPending(std::nullopt);
    }
    void cancelPendingPairingRequest() override {
        ++cancelCalls;
        setPending(std::nullopt);
    }
    void clearLog() override { ++clearLogCalls; }
    void addLog(Diagnostics::LogLevel level, const QString& message) override {
        logLines << rawValue(level) + QLatin1Char(' ') + message;
    }
    QString exportDiagnostics(const QString& destination) override {
        // Throws before the destination is recorded, so exports lists successful exports only.
        if (failExport) {
            throw std::runtime_error("disk full");
        }
        exports << destination;
        return destination;
    }

    // State changes as the controller publishes them.
    void setListening(bool value) {
        // Emits even when the value is unchanged, unlike setErrorMessage().
        listening = value;
        emit isListeningChanged(value);
    }
    void setPort(std::int64_t value) {
        portValue = value;
        emit portChanged(value);
    }
    void setConnected(bool value) {
        connected = value;
        emit currentConnectionActiveChanged(value);
    }
    void setPending(const std::optional<Trust::PairingRequest>& request) {
        pending = request;
        emit pendingPairingRequestChanged(request);
    }
};

}  // namespace DidadivuApp
