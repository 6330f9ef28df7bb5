// The app's controller with its own collaborators running the real
// DidadivuHost under the test X server: a loopback client asks to pair, the
// user approves, the trust store remembers the certificate, the host admits
// it as trusted next time and refuses it once it is blocked; the listening
// period leaves its performance log.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>

#include <filesystem>
#include <thread>

#include "CollaboratorFixture.h"
#include "DidadivuApp/control/diagnostics/HostPerformanceLogger.h"
#include "DidadivuApp/control/diagnostics/RepeatingTimer.h"
#include "DidadivuApp/control/diagnostics/SystemLogSink.h"
#include "DidadivuApp/control/trust/TrustStore.h"
#include "DidadivuProtocol/ControlMessage.h"
#include "DidadivuSecurity/FingerprintFormatter.h"
#include "DidadivuTransport/QuicTestSupport.h"
#include "e2e/ClientCertificate.h"

using namespace DidadivuApp;
using DidadivuApp::Diagnostics::HostPerformanceLogger;
using DidadivuApp::Diagnostics::QtRepeatingTimer;
using DidadivuApp::Diagnostics::SystemLogSink;
using DidadivuApp::Host::HostStartChecks;
using DidadivuApp::Trust::TrustStore;
using namespace DidadivuAppTest;
using namespace std::chrono_literals;
using T = DidadivuProtocol::ControlMessageType;

namespace {

class QuietSystemLog final : public SystemLogSink {
public:
    void write(Severity, const std::string&) override {}
};

class ControllerPairingIntegration : public CollaboratorTest {
protected:
    void SetUp() override {
        CollaboratorTest::SetUp();
        if (qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("DISPLAY", ":99");
        if (!HostStartChecks::x11()->inputInjectionAvailable()) {
            GTEST_SKIP() << "no X server with XTEST (run scripts/test-services start)";
        }
        savedHome_ = qgetenv("HOME");
        qputenv("HOME", path("home").toUtf8());
    }
    void TearDown() override {
        if (!savedHome_.isEmpty()) qputenv("HOME", savedHome_);
        CollaboratorTest::TearDown();
    }
    // The controller with its collaborators running the real host on a free
    // port; returns once the host listens.
    std::unique_ptr<HostController> startRealHost(HostController::Options o, int& port) {
        o.hostExecutable = QStringLiteral(DIDADIVU_HOST_BINARY);
        o.startChecks = nullptr;  // the real X11 checks
        auto c = std::make_unique<HostController>(o);
        port = QuicTestSupport::freeUdpPort();
        c->setDefaultPort(port);
        c->startListening();
        const bool started =
            waitUntil([&] { return !messages(*c).filter("didadivu_real_msquic_listener_started").isEmpty(); }, 20000);
        EXPECT_TRUE(started) << messages(*c).join("\n").toStdString();
        return started ? std::move(c) : nullptr;
    }
    // One connection that asks to pair with this client certificate.
    static std::unique_ptr<DidadivuTransport::QuicLoopbackClient> pairingAttempt(
        int port, const DidadivuTransport::QuicLoopbackClient::Certificate& certificate) {
        DidadivuTransport::QuicLoopbackClient::Options clientOptions;
        clientOptions.certificate = certificate;
        auto client = std::make_unique<DidadivuTransport::QuicLoopbackClient>(std::move(clientOptions));
        client->connect("127.0.0.1", port, 10s);
        DidadivuProtocol::ControlMessageFields fields;
        fields.type = T::pairingRequest;
        fields.deviceName = std::string("Pixel");
        fields.deviceID = Support::Uuid::random();
        fields.publicKeyFingerprint =
            DidadivuSecurity::FingerprintFormatter::sha256Fingerprint(certificate.certificateDER);
        client->sendControl(DidadivuProtocol::ControlMessage(std::move(fields)));
        return client;
    }
    QByteArray savedHome_;
};

TEST_F(ControllerPairingIntegration, ApprovalTrustsTheCertificateForTheRealHost) {
    auto o = collaboratorOptions();
    o.hostExecutable = QStringLiteral(DIDADIVU_HOST_BINARY);
    o.startChecks = nullptr;  // the real X11 checks
    const auto performanceFolder = std::filesystem::path(path("perf").toStdString());
    o.parts.performanceLogger = std::make_shared<HostPerformanceLogger>(
        performanceFolder, std::make_shared<Support::SystemClock>(), std::make_unique<QtRepeatingTimer>(),
        std::make_shared<QuietSystemLog>());
    HostController c(o);
    const int port = QuicTestSupport::freeUdpPort();
    c.setDefaultPort(port);
    c.startListening();
    ASSERT_TRUE(
        waitUntil([&] { return !messages(c).filter("didadivu_real_msquic_listener_started").isEmpty(); }, 20000))
        << messages(c).join("\n").toStdString();

    const auto certificate = E2E::clientCertificate();
    const std::string clientFingerprint =
        DidadivuSecurity::FingerprintFormatter::sha256Fingerprint(certificate.certificateDER);
    // One connection that asks to pair.
    const auto pairingAttempt = [&] { return ControllerPairingIntegration::pairingAttempt(port, certificate); };
    const auto results = [&] { return messages(c).filter("didadivu_pairing_result"); };

    // First time: the user is asked and approves.
    auto first = pairingAttempt();
    ASSERT_TRUE(waitUntil([&] { return c.pendingPairingRequest().has_value(); }, 20000))
        << messages(c).join("\n").toStdString();
    EXPECT_EQ(c.pendingPairingRequest()->deviceName, "Pixel");
    c.respondToPairingRequest(true);
    ASSERT_TRUE(waitUntil([&] { return results().size() == 1; }, 20000)) << messages(c).join("\n").toStdString();
    ASSERT_EQ(c.trustStore()->devices().size(), 1);
    EXPECT_EQ(TrustStore::fingerprintKey(c.trustStore()->devices()[0].fingerprint),
              TrustStore::fingerprintKey(QString::fromStdString(clientFingerprint)));

    // Next time the host admits it as trusted without asking.
    QSignalSpy asked(&c, &HostController::pendingPairingRequestChanged);
    auto second = pairingAttempt();
    ASSERT_TRUE(waitUntil([&] { return results().size() == 2; }, 20000)) << messages(c).join("\n").toStdString();
    EXPECT_TRUE(results()[1].contains(R"("reason":"trusted")")) << results()[1].toStdString();
    EXPECT_EQ(asked.count(), 0);
    EXPECT_EQ(c.trustStore()->devices().size(), 1);

    // Blocked in the app: refused. The device hangs up first: a session let in
    // through a trusted certificate gives way only to a trusted one, so its own
    // blocked certificate could not take its place.
    c.trustStore()->toggleBlocked(c.trustStore()->devices()[0].fingerprint);
    const auto shutdowns = [&] { return messages(c).filter("didadivu_quic_shutdown").size(); };
    const auto shutdownsBefore = shutdowns();
    second->close();
    ASSERT_TRUE(waitUntil([&] { return shutdowns() > shutdownsBefore; }, 20000))
        << messages(c).join("\n").toStdString();
    auto third = pairingAttempt();
    ASSERT_TRUE(waitUntil([&] { return results().size() == 3; }, 20000)) << messages(c).join("\n").toStdString();
    EXPECT_TRUE(results()[2].contains(R"("reason":"blocked")")) << results()[2].toStdString();
    EXPECT_EQ(asked.count(), 0);

    stopAndWait(c);
    // The listening period left its performance log and its summary.
    EXPECT_TRUE(c.performanceSummary());
    ASSERT_TRUE(std::filesystem::exists(performanceFolder));
    EXPECT_EQ(
        std::distance(std::filesystem::directory_iterator(performanceFolder), std::filesystem::directory_iterator{}),
        1);
}

// The real host names no device when it accepts a connection: a trusted
// device's reconnection is recorded from the result that admits it.
TEST_F(ControllerPairingIntegration, ATrustedDeviceThatConnectsAgainMovesItsLastConnection) {
    const auto certificate = E2E::clientCertificate();
    const std::string clientFingerprint =
        DidadivuSecurity::FingerprintFormatter::sha256Fingerprint(certificate.certificateDER);
    // Paired long ago.
    const QString longAgo = QStringLiteral("2020-01-02T03:04:05Z");
    const QString file = QString::fromStdString(TrustStore::defaultFileURL().string());
    QDir().mkpath(QFileInfo(file).path());
    {
        QJsonObject device{{"addedAt", longAgo},
                           {"blocked", false},
                           {"fingerprint", QString::fromStdString(clientFingerprint)},
                           {"id", QStringLiteral("6F1C2B3A-0000-4000-8000-000000000001")},
                           {"lastConnectedAt", longAgo},
                           {"name", QStringLiteral("Pixel")}};
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(QJsonDocument(QJsonObject{{"devices", QJsonArray{device}}}).toJson());
    }
    const auto storedLastConnection = [&] {
        QFile in(file);
        if (!in.open(QIODevice::ReadOnly)) return QString();
        return QJsonDocument::fromJson(in.readAll())["devices"][0]["lastConnectedAt"].toString();
    };
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);

    int port = 0;
    auto c = startRealHost(collaboratorOptions(), port);
    ASSERT_TRUE(c);
    ASSERT_EQ(c->trustStore()->devices().size(), 1u);
    QSignalSpy asked(c.get(), &HostController::pendingPairingRequestChanged);
    const auto results = [&] { return messages(*c).filter("didadivu_pairing_result"); };

    auto client = pairingAttempt(port, certificate);
    ASSERT_TRUE(waitUntil([&] { return results().size() == 1; }, 20000)) << messages(*c).join("\n").toStdString();
    EXPECT_TRUE(results()[0].contains(R"("reason":"trusted")")) << results()[0].toStdString();
    EXPECT_EQ(asked.count(), 0);
    // The result is handled as it is logged: the file already holds the new date.
    const QString stored = storedLastConnection();
    EXPECT_NE(stored, longAgo);
    const QDateTime moved = QDateTime::fromString(stored, Qt::ISODate);
    ASSERT_TRUE(moved.isValid()) << stored.toStdString();
    EXPECT_GE(moved, before);
    ASSERT_TRUE(c->trustStore()->devices()[0].lastConnectedAt);
    EXPECT_EQ(c->trustStore()->devices()[0].lastConnectedAt->toSecsSinceEpoch(), moved.toSecsSinceEpoch());
    EXPECT_EQ(c->trustStore()->devices()[0].addedAt, QDateTime::fromString(longAgo, Qt::ISODate));

    stopAndWait(*c);
}

}  // namespace
