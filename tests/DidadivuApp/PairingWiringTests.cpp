// The pairing approval, the trust store and the pairing QR code plugged into
// HostController through its hooks, the way the program's start-up wires
// them: events in through handleCLIEvent, answers out through the command
// channel, published state through the controller's writers.
#include "ControllerFixture.h"
#include "DidadivuApp/control/PairingApproval.h"
#include "DidadivuApp/control/PairingQRCode.h"
#include "DidadivuApp/control/TrustStore.h"
#include "DidadivuSecurity/TrustedDeviceStore.h"

using namespace DidadivuApp;
using namespace DidadivuAppTest;

namespace {

// Text that is not a JSON object gives an empty object, so a typo in a literal reaches the
// controller as an event with an empty name.
QJsonObject parse(const char* json) { return QJsonDocument::fromJson(QByteArray(json)).object(); }

class PairingWiring : public ControllerTest {
protected:
    void SetUp() override {
        ControllerTest::SetUp();
        auto o = options();
        trustStore_ = std::make_shared<TrustStore>(TrustStore::defaultFileURL(), nullptr);
        // The controller and the approval get the same store object, so a device recorded by one
        // is seen by the other. It must be in the options before the controller is built from
        // them.
        o.trustStore = trustStore_;
        controller_ = std::make_unique<HostController>(o);
        // A plain pointer without ownership; the callbacks below use it while the controller
        // lives.
        HostController* c = controller_.get();

        approval_ = std::make_unique<PairingApproval>(
            trustStore_.get(), [c](const QJsonObject& command) { c->sendCLICommand(command); },
            [c](LogLevel level, const QString& message) { c->addLog(level, message); });
        // With c as the context object, the connection ends when either side is destroyed. The
        // signal carries no request; the slot reads the current one, which may be empty.
        QObject::connect(approval_.get(), &PairingApproval::pendingRequestChanged, c,
                         [c, a = approval_.get()] { c->setPendingPairingRequest(a->pendingRequest()); });

        PairingQRCode::Sources sources;
        // Fixed answers keep the machine's real interfaces, overlay tool and name out of the test.
        // The LAN address and the overlay address differ, so the result tells which one was
        // chosen.
        sources.interfaces = [] { return std::vector<Platform::NetworkInterfaceAddress>{{"en0", "192.168.1.20", true, true, false}}; };
        sources.overlayToolOutput = [] { return std::optional<std::string>("inet 100.64.3.4"); };
        sources.computerName = [] { return QStringLiteral("test-host"); };
        // The inputs are passed as a function, so the listening state, fingerprint and port are
        // read when they are needed, not at this point of the set-up.
        qr_ = std::make_unique<PairingQRCode>(
            [c] { return PairingQRCode::Inputs{c->isListening(), c->fingerprint(), static_cast<int>(c->port())}; },
            [c](LogLevel level, const QString& message) { c->addLog(level, message); }, sources);
        QObject::connect(qr_.get(), &PairingQRCode::changed, c, [c, q = qr_.get()] {
            c->setHostName(q->hostName());
            c->setHostAddress(q->hostAddress());
            c->setPairingPayload(q->payload());
            c->setPairingQRCode(q->image());
        });

        // The reference matters: assigning to a copy would leave the controller's own hooks empty.
        auto& hooks = c->hooks();
        hooks.pairingRequestEvent = [a = approval_.get()](const QJsonObject& e) { a->handleRequestEvent(e); };
        hooks.pairingResultEvent = [a = approval_.get()](const QJsonObject& e) { a->handleResultEvent(e); };
        hooks.respondToPairingRequest = [a = approval_.get()](bool approve) { a->respond(approve); };
        hooks.cancelPendingPairingRequest = [a = approval_.get()] { a->cancelPending(); };
        hooks.recordConnection = [t = trustStore_.get()](const QString& name) { t->recordConnection(name); };
        hooks.refreshPairingQRCode = [q = qr_.get()](bool force) { q->refresh(force); };
        hooks.startPairingQRRefreshTimer = [q = qr_.get()] { q->startRefreshTimer(); };
        hooks.stopPairingQRRefreshTimer = [q = qr_.get()] { q->stopRefreshTimer(); };
        hooks.clearPairingQRCode = [q = qr_.get()] { q->clear(); };

        // This comes last, when the hooks are in place. From here on, commands the controller
        // sends are collected in sink_.
        controller_->setListeningForTesting(true, sink_);
    }
    void event(const char* json) {
        const QJsonObject object = parse(json);
        controller_->handleCLIEvent(object.value("event").toString(), object, QString::fromUtf8(json));
    }

    // The controller goes first: its hooks call the collaborators.
    std::shared_ptr<TrustStore> trustStore_;
    // Holds a plain pointer to the trust store, so it is declared after the store and destroyed
    // before it.
    std::unique_ptr<PairingApproval> approval_;
    std::unique_ptr<PairingQRCode> qr_;
    std::unique_ptr<HostController> controller_;
};

TEST_F(PairingWiring, ApprovalThroughTheControllerRemembersTheDevice) {
    event(R"({"event":"didadivu_pairing_request","requestId":"R1","deviceName":"Pixel","fingerprint":"AA:BB"})");
    ASSERT_TRUE(controller_->pendingPairingRequest());
    EXPECT_EQ(controller_->pendingPairingRequest()->id, "R1");

    controller_->respondToPairingRequest(true);
    // The answer itself ends the pending state; the result event has not come in yet.
    EXPECT_FALSE(controller_->pendingPairingRequest());
    ASSERT_EQ(sink_->objects().size(), 1);
    // JSON objects compare by keys and values, so the order of the keys does not matter.
    EXPECT_EQ(sink_->objects()[0], parse(R"({"command":"pairingRespond","requestId":"R1","approve":true})"));

    event(R"({"event":"didadivu_pairing_result","deviceName":"Pixel","approved":true,"reason":"approved","requestId":"R1","fingerprint":"AA:BB"})");
    ASSERT_EQ(trustStore_->devices().size(), 1);
    EXPECT_EQ(trustStore_->devices()[0].fingerprint, "AA:BB");
    // Loading the store anew from its file shows that the device was saved, not just held in
    // memory. "AA:BB" is found as "aabb", so neither colons nor case count in the lookup.
    EXPECT_TRUE(DidadivuSecurity::TrustedDeviceStore::load(TrustStore::defaultFileURL()).isTrusted("aabb"));
    controller_->flushLog();
    const QStringList log = messages(*controller_);
    EXPECT_TRUE(log.contains("Pairing approved by user: Pixel"));
    // The word in brackets is the reason field of the result event.
    EXPECT_TRUE(log.contains("Pairing approved: Pixel (approved)"));
}

TEST_F(PairingWiring, TheQRCodeIsPublishedAndClearedThroughTheController) {
    controller_->refreshPairingQRCode(true);
    // The code may be ready only after the refresh call returns, hence the wait. The slot sets all
    // four values in one run, with the payload before the image, so once the wait ends the others
    // can be read too.
    ASSERT_TRUE(waitUntil([&] { return !controller_->pairingPayload().isEmpty(); }));
    EXPECT_EQ(controller_->hostAddress(), "100.64.3.4");
    EXPECT_EQ(controller_->hostName(), "test-host");
    EXPECT_FALSE(controller_->pairingQRCode().isNull());
    // The payload carries the port as a JSON string, so the quotes around the number are part of
    // the check.
    EXPECT_TRUE(controller_->pairingPayload().contains(R"("port":")" + QString::number(controller_->port()) + "\""));
    controller_->clearPairingQRCode();
    // Clearing needs no wait: the empty values are back in the controller when the call returns.
    EXPECT_TRUE(controller_->pairingPayload().isEmpty());
    EXPECT_TRUE(controller_->pairingQRCode().isNull());
}

}  // namespace
