// The application's pairing approval, trust store and pairing QR code as the
// controller's collaborators: events in through parseCLILogLine, answers out
// through the command channel, published state through the controller's
// writers.
#include <QPushButton>

#include "DidadivuApp/control/settings/SoftwareUpdater.h"
#include "DidadivuApp/control/trust/PairingQRCode.h"
#include "DidadivuApp/control/trust/TrustStore.h"
#include "DidadivuApp/ui/MainWindow.h"
#include "DidadivuApp/ui/PairingAlert.h"
#include "DidadivuApp/ui/PairingAlertPresenter.h"
#include "DidadivuSecurity/TrustedDeviceStore.h"
#include "control/CollaboratorFixture.h"
#include "control/ControllerFixture.h"

using namespace DidadivuApp;
using DidadivuApp::Settings::UnavailableSoftwareUpdater;
using DidadivuApp::Trust::PairingQRCode;
using DidadivuApp::Trust::TrustStore;
using namespace DidadivuAppTest;

namespace {

// An expected command written as JSON text is turned into an object, so a comparison with it looks
// at keys and values and not at key order or spacing.
QJsonObject parse(const char* json) { return QJsonDocument::fromJson(QByteArray(json)).object(); }

// Takes the base fixture's options and puts a real trust store and fixed network sources into
// them; whatever is not replaced in SetUp() stays as options() gave it.
class PairingWiring : public ControllerTest {
protected:
    void SetUp() override {
        // Overriding SetUp() hides the base one, so it has to be called by hand, and before
        // options() is asked for.
        ControllerTest::SetUp();
        auto o = options();
        // The test keeps its own share of the store it hands to the controller, so it can look at
        // what the controller put there.
        trustStore_ = std::make_shared<TrustStore>(TrustStore::defaultFileURL(), nullptr);
        o.trustStore = trustStore_;
        // The application's own pairing approval and pairing QR code.
        o.parts.pairing = nullptr;
        o.parts.pairingQRCode = nullptr;
        PairingQRCode::Sources sources;
        sources.interfaces = [] {
            return std::vector<Platform::NetworkInterfaceAddress>{{"en0", "192.168.1.20", true, true, false}};
        };
        sources.overlayToolOutput = [] { return std::optional<std::string>("inet 100.64.3.4"); };
        sources.computerName = [] { return QStringLiteral("test-host"); };
        o.parts.pairingQRSources = sources;
        controller_ = std::make_unique<HostController>(o);
        listen(*controller_);
    }
    // For lines put together at run time, with a request number or the fingerprint filled in;
    // event() takes a fixed literal and reads it as UTF-8.
    void sendLine(const QString& line) { controller_->parseCLILogLine(line); }
    void event(const char* json) { controller_->parseCLILogLine(QString::fromUtf8(json)); }

    std::shared_ptr<TrustStore> trustStore_;
    std::unique_ptr<HostController> controller_;
};

// Follows one request through its three steps: the host asks, the user's answer goes out as a
// command, and the host's result puts the device into the store and onto disk.
TEST_F(PairingWiring, ApprovalThroughTheControllerRemembersTheDevice) {
    event(R"({"event":"didadivu_pairing_request","requestId":"R1","deviceName":"Pixel","fingerprint":"AA:BB"})");
    ASSERT_TRUE(controller_->pendingPairingRequest());
    EXPECT_EQ(controller_->pendingPairingRequest()->id, "R1");

    // Answering clears the pending request at once, without waiting for the host's result, and
    // sends exactly one command.
    controller_->respondToPairingRequest(true);
    EXPECT_FALSE(controller_->pendingPairingRequest());
    ASSERT_EQ(sink_->objects().size(), 1);
    EXPECT_EQ(sink_->objects()[0], parse(R"({"command":"pairingRespond","requestId":"R1","approve":true})"));

    event(
        R"({"event":"didadivu_pairing_result","deviceName":"Pixel","approved":true,"reason":"approved","requestId":"R1","fingerprint":"AA:BB"})");
    ASSERT_EQ(trustStore_->devices().size(), 1);
    EXPECT_EQ(trustStore_->devices()[0].fingerprint, "AA:BB");
    // Reads the file afresh, so this passes only if the device was saved and not merely held in
    // memory. The lookup uses "aabb" for a device stored as "AA:BB": case and colons make no
    // difference.
    EXPECT_TRUE(DidadivuSecurity::TrustedDeviceStore::load(TrustStore::defaultFileURL()).isTrusted("aabb"));
    // Entries still waiting to be written to the log have to be in it before the messages are
    // read.
    controller_->flushLog();
    const QStringList log = messages(*controller_);
    EXPECT_TRUE(log.contains("Pairing approved by user: Pixel"));
    EXPECT_TRUE(log.contains("Pairing approved: Pixel (approved)"));
}

// Each round shows and arms an alert for the phone, ends that request by a result or by a newer
// request, and then checks that clicks cannot carry over to the stranger's alert.
TEST_F(PairingWiring, ARequestWhoseConnectionWentClosesItsAlertAndTheNextGetsANewOne) {
    UnavailableSoftwareUpdater updater;
    MainWindow window(*controller_, updater);
    // Each alert's arming timer; `arming` is the newest one's.
    std::shared_ptr<ManualPairingTimer::State> arming;
    // Set before the first request, so that the alerts get timers the test fires by hand. Each new
    // timer replaces `arming`, which therefore belongs to the alert made last.
    window.pairingAlerts().setArmingTimerFactory([&arming] {
        arming = std::make_shared<ManualPairingTimer::State>();
        return std::make_unique<ManualPairingTimer>(arming);
    });
    window.show();

    struct Case {
        const char* result;  // the host's result for the phone's request; none: the stranger's request comes first
        QString why;
    };
    const QList<Case> cases{
        {R"({"event":"didadivu_pairing_result","deviceName":"Phone","approved":false,"reason":"replaced","requestId":"P%1","fingerprint":"AA:BB"})",
         "Pairing request from Phone closed: its connection was replaced"},
        {R"({"event":"didadivu_pairing_result","deviceName":"Phone","approved":false,"reason":"closed","requestId":"P%1"})",
         "Pairing request from Phone closed: its connection closed"},
        {R"({"event":"didadivu_pairing_result","deviceName":"Phone","approved":false,"reason":"timeout","requestId":"P%1","fingerprint":"AA:BB"})",
         "Pairing request from Phone closed: the host stopped waiting (timeout)"},
        {nullptr, {}},
    };
    for (qsizetype i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.result ? c.result : "a newer request first");
        // The round number goes into the ids, P0 and S0, then P1 and S1, so no request shares an
        // id with one from an earlier round.
        const QString n = QString::number(i);
        sendLine(
            QStringLiteral(
                R"({"event":"didadivu_pairing_request","requestId":"P%1","deviceName":"Phone","fingerprint":"AA:BB","fingerprintVerified":true,"remoteAddress":"192.0.2.5:50123"})")
                .arg(n));
        // A QPointer turns null when its widget is deleted. The later check on it shows that the
        // old alert still exists, hidden, when its button is clicked.
        QPointer<PairingAlert> phone = window.pairingAlert();
        ASSERT_TRUE(phone && phone->isVisible());
        EXPECT_TRUE(phone->messageText().contains("Fingerprint: AA:BB\nAddress: 192.0.2.5:50123\n"))
            << phone->messageText().toStdString();
        ASSERT_TRUE(arming && arming->fired);
        // Takes the callback out of the state before running it, so one arming can be fired only
        // once.
        std::exchange(arming->fired, nullptr)();
        ASSERT_TRUE(phone->isArmed());

        if (c.result) {
            sendLine(QString::fromUtf8(c.result).arg(n));
            EXPECT_FALSE(phone->isVisible());
            EXPECT_FALSE(controller_->pendingPairingRequest());
        }
        // The stranger asks under the same name, without a certificate.
        sendLine(
            QStringLiteral(
                R"({"event":"didadivu_pairing_request","requestId":"S%1","deviceName":"Phone","fingerprint":"00:11","remoteAddress":"[2001:db8::7]:40000"})")
                .arg(n));
        // In the last round no result came for the phone, so it is the stranger's request alone
        // that has to replace the phone's alert.
        PairingAlert* stranger = window.pairingAlert();
        ASSERT_TRUE(stranger && stranger->isVisible());
        EXPECT_NE(stranger, phone.data());
        EXPECT_FALSE(stranger->isArmed());
        EXPECT_FALSE(stranger->approveButton()->isEnabled());
        EXPECT_TRUE(stranger->messageText().contains(
            "Fingerprint: 00:11 (not verified: the device presented no certificate)\nAddress: [2001:db8::7]:40000\n"));
        ASSERT_TRUE(phone);
        EXPECT_FALSE(phone->isVisible());

        // The clicks meant for the phone admit nobody.
        phone->approveButton()->click();
        // click() does nothing on a disabled button, and the stranger's alert is not armed yet.
        // The phone's alert was armed, so its click must come to nothing for another reason: its
        // request is over.
        stranger->approveButton()->click();
        EXPECT_TRUE(sink_->lines.isEmpty());
        controller_->flushLog();
        if (c.result) {
            EXPECT_TRUE(messages(*controller_).contains(c.why));
        }

        // Rejecting needs no arming, unlike approving.
        stranger->rejectButton()->click();
        ASSERT_EQ(sink_->objects().size(), 1);
        EXPECT_EQ(sink_->objects()[0].value("requestId").toString(), "S" + n);
        // The default of true makes a command without an "approve" field fail here as well.
        EXPECT_FALSE(sink_->objects()[0].value("approve").toBool(true));
        // The next round expects no lines after its approve clicks and a single one after its
        // rejection.
        sink_->lines.clear();
    }
}

TEST_F(PairingWiring, TheQRCodeIsPublishedAndClearedThroughTheController) {
    // The listener's start rebuilds it; the end of listening clears it.
    sendLine(R"({"event":"didadivu_real_msquic_listener_started","fingerprint":")" + controller_->fingerprint() +
             R"("})");
    // The payload is not expected right after the event, so the test waits for it; the other
    // values are read once it is there.
    ASSERT_TRUE(waitUntil([&] { return !controller_->pairingPayload().isEmpty(); }));
    EXPECT_EQ(controller_->hostAddress(), "100.64.3.4");
    EXPECT_EQ(controller_->hostName(), "test-host");
    EXPECT_FALSE(controller_->pairingQRCode().isNull());
    // The port stands in the payload as a quoted string, not as a JSON number.
    EXPECT_TRUE(controller_->pairingPayload().contains(R"("port":")" + QString::number(controller_->port()) + "\""));
    // Clearing needs no wait: payload and image must be gone when the call returns.
    controller_->stopListening();
    EXPECT_TRUE(controller_->pairingPayload().isEmpty());
    EXPECT_TRUE(controller_->pairingQRCode().isNull());
}

}  // namespace
