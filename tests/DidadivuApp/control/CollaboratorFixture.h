#pragma once

// The controller with its own collaborators in place, the real ones where
// they touch nothing outside the test's folders and fakes for the rest, run
// against the scripted fake host.
#include <QFile>

#include <chrono>
#include <functional>
#include <memory>

#include "ControllerFixture.h"
#include "DidadivuApp/control/trust/PairingTimer.h"

namespace DidadivuAppTest {

// A pairing timer that fires only when the test says so.
class ManualPairingTimer final : public DidadivuApp::Trust::PairingTimer {
public:
    struct State {
        std::function<void()> fired;
        std::chrono::milliseconds duration{0};
        int starts = 0;
    };
    explicit ManualPairingTimer(std::shared_ptr<State> state) : state_(std::move(state)) {}
    void start(std::chrono::milliseconds duration, std::function<void()> fired) override {
        state_->duration = duration;
        state_->fired = std::move(fired);
        ++state_->starts;
    }
    void stop() override { state_->fired = nullptr; }

private:
    std::shared_ptr<State> state_;
};

class CollaboratorTest : public FakeHostTest {
protected:
    // The controller's options with its collaborators on: a fixed network
    // for the pairing QR code and a pairing timer the test fires.
    DidadivuApp::HostController::Options collaboratorOptions() {
        auto o = options();
        o.hostExecutable = QStringLiteral(DIDADIVU_FAKE_HOST_BINARY);
        o.parts = {};
        DidadivuApp::Trust::PairingQRCode::Sources sources;
        sources.interfaces = [] {
            return std::vector<Platform::NetworkInterfaceAddress>{{"eth0", "192.168.1.20", true, true, false}};
        };
        sources.overlayToolOutput = nullptr;
        sources.computerName = [] { return QStringLiteral("test-host"); };
        o.parts.pairingQRSources = sources;
        o.parts.pairingTimer = [state = pairingTimer_] { return std::make_unique<ManualPairingTimer>(state); };
        return o;
    }

    // The commands the fake host read, without the two that follow every start.
    QList<QJsonObject> commandsAfterStart() const {
        QList<QJsonObject> result;
        const QStringList lines = record("stdin");
        for (qsizetype i = 2; i < lines.size(); ++i) result.append(QJsonDocument::fromJson(lines[i].toUtf8()).object());
        return result;
    }
    void startAndWait(DidadivuApp::HostController& c) {
        c.startListening();
        ASSERT_TRUE(waitUntil([&] { return c.isListening(); }));
    }
    void stopAndWait(DidadivuApp::HostController& c) {
        bool done = false;
        c.stopListening([&] { done = true; });
        ASSERT_TRUE(waitUntil([&] { return done; }, 20000));
    }
    bool logged(const DidadivuApp::HostController& c, const QString& message) const {
        return messages(c).contains(message);
    }

    std::shared_ptr<ManualPairingTimer::State> pairingTimer_ = std::make_shared<ManualPairingTimer::State>();
};

}  // namespace DidadivuAppTest
