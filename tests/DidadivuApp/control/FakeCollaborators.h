/*
 * Replaces the real collaborators so that a test can assert on the calls a controller made. Calls
 * whose argument matters append it to a list, which keeps order and repeats; most of the others
 * raise a counter. A test plugs the bundle into the controller's parts before building the
 * controller, and both sides then share the same objects, so the test reads the records as they
 * grow. Nothing resets them: a test that wants only later calls clears a list or remembers its
 * size first.
 */
#pragma once

// Fakes of the controller's four collaborators: each records what the
// controller handed it and does nothing else.
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "DidadivuApp/control/HostControllerCollaborators.h"

namespace DidadivuAppTest {

class FakePairing final : public DidadivuApp::Trust::PairingCollaborator {
public:
    QList<QJsonObject> requestEvents;
    QList<QJsonObject> resultEvents;
    QList<bool> responses;
    int cancels = 0;
    QStringList connections;
    QStringList admittedFingerprints;

    void handleRequestEvent(const QJsonObject& event) override { requestEvents.append(event); }
    void handleResultEvent(const QJsonObject& event) override { resultEvents.append(event); }
    void respond(bool approve) override { responses.append(approve); }
    void cancelPending() override { ++cancels; }
    void recordConnection(const QString& deviceName) override { connections.append(deviceName); }
    void recordAdmittedConnection(const QString& fingerprint) override { admittedFingerprints.append(fingerprint); }
};

class FakePairingQRCode final : public DidadivuApp::Trust::PairingQRCodeCollaborator {
public:
    QList<bool> refreshes;  // each refresh's `force`
    int timerStarts = 0;
    int timerStops = 0;
    int clears = 0;

    void refresh(bool force) override { refreshes.append(force); }
    void startRefreshTimer() override { ++timerStarts; }
    void stopRefreshTimer() override { ++timerStops; }
    void clear() override { ++clears; }
};

class FakePrivateSession final : public DidadivuApp::Privacy::PrivateSessionCollaborator {
public:
    int accepted = 0;
    QList<bool> wishes;
    // One entry per call, so the same list reported twice appears twice.
    QList<QList<std::uint32_t>> displayLists;
    int displaysFailed = 0;
    int displaysRemoved = 0;
    int disconnects = 0;
    int hostStops = 0;
    int disarms = 0;

    void connectionAccepted() override { ++accepted; }
    void privacyModeRequested(bool enabled) override { wishes.append(enabled); }
    void virtualDisplaysChanged(const std::vector<std::uint32_t>& ids) override {
        // Copied into a QList so that the record outlives the call and compares directly with the
        // lists in the tests.
        displayLists.append(QList<std::uint32_t>(ids.begin(), ids.end()));
    }
    void virtualDisplaysFailed() override { ++displaysFailed; }
    void virtualDisplaysRemoved() override { ++displaysRemoved; }
    // The argument is dropped and the answer is fixed at true: tests can count the ends of
    // sessions here, but must check the reason through the controller's log.
    bool clientDisconnected(const std::optional<QString>&) override {
        ++disconnects;
        return true;
    }
    void hostStopped() override { ++hostStops; }
    void disarmLocalInputMonitor() override { ++disarms; }
};

class FakeDiagnostics final : public DidadivuApp::DiagnosticsCollaborator {
public:
    QStringList exports;  // each destination asked for
    int sessionStarts = 0;
    int sessionStops = 0;
    int finalizations = 0;

    QString exportDiagnostics(const QString& destination) override {
        // Recorded before the throw, so the request is visible although the caller gets an
        // exception instead of a path.
        exports.append(destination);
        throw std::runtime_error("Diagnostics export is not available");
    }
    QString defaultDiagnosticsPath() const override { return {}; }
    void startPerformanceSession() override { ++sessionStarts; }
    void stopPerformanceSession() override { ++sessionStops; }
    void finalizePerformanceLogging() override { ++finalizations; }
};

// One of each, handed to the controller through its parts.
struct FakeCollaborators {
    // Shared ownership keeps the records readable after a controller that used them is gone.
    std::shared_ptr<FakePairing> pairing = std::make_shared<FakePairing>();
    std::shared_ptr<FakePairingQRCode> pairingQRCode = std::make_shared<FakePairingQRCode>();
    std::shared_ptr<FakePrivateSession> privateSession = std::make_shared<FakePrivateSession>();
    std::shared_ptr<FakeDiagnostics> diagnostics = std::make_shared<FakeDiagnostics>();

    // Overwrites all four parts. A test that wants the application's own collaborator sets that
    // part back to null afterwards and before it constructs the controller.
    void plugInto(DidadivuApp::HostControllerParts& parts) const {
        parts.pairing = pairing;
        parts.pairingQRCode = pairingQRCode;
        parts.privateSession = privateSession;
        parts.diagnostics = diagnostics;
    }
};

}  // namespace DidadivuAppTest
