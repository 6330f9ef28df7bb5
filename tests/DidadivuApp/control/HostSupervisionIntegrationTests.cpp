// The app with the real DidadivuHost under the test X server: start, a
// loopback client pairs and connects, statistics reach the model, stop.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>

#include <csignal>
#include <thread>

#include "ControllerFixture.h"
#include "DidadivuProtocol/ControlMessage.h"
#include "DidadivuSecurity/FingerprintFormatter.h"
#include "DidadivuTransport/QuicTestSupport.h"
#include "DidadivuTransportTestSupport/QuicLoopbackClient.h"
#include "e2e/ClientCertificate.h"

using namespace DidadivuApp;
using DidadivuApp::Host::HostStartChecks;
using namespace DidadivuAppTest;
using namespace std::chrono_literals;
using T = DidadivuProtocol::ControlMessageType;

namespace {

// Checks the real host binary end to end: once under a HostController in this process, once under
// the app program as a child process. The first test takes a controller through start, connect,
// pairing, statistics and stop, with a loopback client at the far end of the connection. Process
// and network results arrive on their own time, so the steps wait for a condition with a time
// limit. The second test can't look inside the app, so it judges by log file and exit status. Both
// depend on the fixture for a usable X display and a HOME inside the test's folder.
DidadivuProtocol::ControlMessage message(T type, DidadivuProtocol::ControlMessageFields fields = {}) {
    fields.type = type;
    return DidadivuProtocol::ControlMessage(std::move(fields));
}

class HostSupervisionIntegration : public ControllerTest {
protected:
    void SetUp() override {
        ControllerTest::SetUp();
        if (qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("DISPLAY", ":99");
        // A skip here still runs TearDown. savedHome_ is then empty, so HOME, not yet changed, is
        // left alone.
        if (!HostStartChecks::x11()->inputInjectionAvailable()) {
            GTEST_SKIP() << "no X server with XTEST (run scripts/test-services start)";
        }
        savedHome_ = qgetenv("HOME");
        qputenv("HOME", path("home").toUtf8());
    }
    void TearDown() override {
        if (!savedHome_.isEmpty()) qputenv("HOME", savedHome_);
    }
    QByteArray savedHome_;
};

TEST_F(HostSupervisionIntegration, RealHostServesTheShownCertificateAndReportsStatistics) {
    auto o = options();
    o.hostExecutable = QStringLiteral(DIDADIVU_HOST_BINARY);
    o.hostRun = nullptr;        // the program itself
    o.startChecks = nullptr;    // the real X11 checks
    o.parts.pairing = nullptr;  // the application's own pairing approval
    HostController c(o);
    const int port = QuicTestSupport::freeUdpPort();
    c.setDefaultPort(port);
    c.startListening();
    ASSERT_TRUE(waitUntil([&] { return c.isListening(); }, 20000)) << messages(c).join("\n").toStdString();
    // isListening() tells only that the process runs. The client needs the host's own listener
    // event, which comes later.
    ASSERT_TRUE(
        waitUntil([&] { return !messages(c).filter("didadivu_real_msquic_listener_started").isEmpty(); }, 20000))
        << messages(c).join("\n").toStdString();
    // Kept now because the pid is needed after the stop, to probe for the process.
    const qint64 pid = c.hostSupervisor().processId();
    ASSERT_GT(pid, 0);
    const QString shown = c.fingerprint();
    EXPECT_EQ(shown.toStdString(), c.certificate()->sha256Fingerprint());

    DidadivuTransport::QuicLoopbackClient::Options clientOptions;
    clientOptions.certificate = E2E::clientCertificate();
    // Computed before the options are moved into the client below.
    const std::string clientFingerprint =
        DidadivuSecurity::FingerprintFormatter::sha256Fingerprint(clientOptions.certificate->certificateDER);
    DidadivuTransport::QuicLoopbackClient client(std::move(clientOptions));
    // connect may block for up to 10 s, so it has its own thread while this one waits for the
    // controller to notice the connection. The join comes before the client is used again here.
    std::thread connecting([&] { client.connect("127.0.0.1", port, 10s); });
    ASSERT_TRUE(waitUntil([&] { return c.currentConnectionActive(); }, 20000));
    connecting.join();
    // The app shows the fingerprint the listener serves.
    EXPECT_EQ(DidadivuSecurity::FingerprintFormatter::sha256Fingerprint(client.serverCertificateDER()),
              shown.toStdString());

    client.sendControl(message(T::pairingRequest, {.deviceName = std::string("Pixel"),
                                                   .deviceID = Support::Uuid::random(),
                                                   .publicKeyFingerprint = clientFingerprint}));
    // The request stays in the model until it is answered. The result line awaited after the
    // answer shows that the approval took its full course.
    ASSERT_TRUE(waitUntil([&] { return c.pendingPairingRequest().has_value(); }, 20000))
        << messages(c).join("\n").toStdString();
    EXPECT_EQ(c.pendingPairingRequest()->deviceName, "Pixel");
    c.respondToPairingRequest(true);
    ASSERT_TRUE(waitUntil([&] { return !messages(c).filter("didadivu_pairing_result").isEmpty(); }, 20000))
        << messages(c).join("\n").toStdString();

    std::atomic<bool> pinging{true};
    std::thread pinger([&] {
        while (pinging.load()) {
            // An exception leaving a thread's function would end the whole test program, so a
            // failed send or receive just leads to the next round.
            try {
                client.sendControl(message(T::ping));
                client.receiveControl(200ms);
            } catch (const std::exception&) {
            }
            std::this_thread::sleep_for(200ms);
        }
    });
    // The result is kept, not asserted at once: a fatal assertion would return while pinger is
    // still joinable, and destroying such a thread calls std::terminate.
    const bool statsArrived =
        waitUntil([&] { return c.statistics().hostMemMB.value_or(0) > 0 && c.liveQuality().has_value(); }, 20000);
    pinging.store(false);
    pinger.join();
    EXPECT_TRUE(statsArrived) << messages(c).join("\n").toStdString();
    EXPECT_GT(c.liveQuality()->width, 0);

    bool stopped = false;
    // The client is still connected here and closes only after the stop, so the host has to end
    // with a live connection.
    c.stopListening([&] { stopped = true; });
    ASSERT_TRUE(waitUntil([&] { return stopped; }, 20000));
    client.close();
    EXPECT_FALSE(c.isListening());
    // Signal 0 delivers nothing and only probes the pid. A child that has exited but is not yet
    // reaped would still be found, so this also proves the reaping.
    EXPECT_NE(::kill(static_cast<pid_t>(pid), 0), 0) << "the host process is still there";
    EXPECT_EQ(messages(c).back(), "DidadivuHost stopped");
    EXPECT_EQ(messages(c).filter("killed it").size(), 0);
    EXPECT_EQ(c.errorMessage(), std::nullopt);
    EXPECT_EQ(c.statistics().fps.value_or(0), 0);
}

}  // namespace

namespace {

// The program itself: autostart runs the host (found in the build tree), and
// SIGINT or SIGTERM to the app stops the host before the app exits.
TEST_F(HostSupervisionIntegration, SignalsToTheAppStopTheHostFirst) {
    for (const int signalNumber : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signalNumber);
        const QString configFolder = path("config/Didadivu");
        QDir().mkpath(configFolder);
        // Both rounds share one log path. Without the removal, the SIGINT round would find the
        // SIGTERM round's lines and stop waiting too early.
        QFile::remove(path("state/Didadivu/app.log"));
        {
            // The inner scope closes the file, and so writes it out, before the app starts and
            // reads it.
            QFile conf(configFolder + "/Didadivu.conf");
            ASSERT_TRUE(conf.open(QIODevice::WriteOnly | QIODevice::Truncate));
            conf.write(QString("[General]\ndidadivu.autostart=true\ndidadivu.defaultPort=%1\n")
                           .arg(QuicTestSupport::freeUdpPort())
                           .toUtf8());
        }
        QProcess app;
        // A copy of this process's environment, so the HOME and DISPLAY set in SetUp reach the
        // app.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        app.setProcessEnvironment(environment);
        app.start(QStringLiteral(DIDADIVU_APP_BINARY), {});
        ASSERT_TRUE(app.waitForStarted(10000));
        // Opens the file anew on each call. A log that doesn't exist yet reads as empty, so
        // waiting can begin before the app has created it.
        const auto logText = [&] {
            QFile file(path("state/Didadivu/app.log"));
            return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
        };
        ASSERT_TRUE(waitUntil([&] { return logText().contains("didadivu_real_msquic_listener_started"); }, 30000))
            << logText().toStdString();
        ::kill(static_cast<pid_t>(app.processId()), signalNumber);
        ASSERT_TRUE(app.waitForFinished(20000));
        // Death by an unhandled signal would be reported as CrashExit.
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
        const QString text = logText();
        // The program shows the project's version.
        EXPECT_TRUE(text.contains("INFO Didadivu app launched (v" DIDADIVU_PROJECT_VERSION ")")) << text.toStdString();
        EXPECT_TRUE(text.contains("INFO Didadivu app quitting")) << text.toStdString();
        // The same reason is expected in both rounds: after SIGTERM to the app, the host still
        // reports sigint, the signal it is stopped with.
        EXPECT_TRUE(text.contains("\"exit_reason\":\"sigint\"")) << text.toStdString();
        EXPECT_TRUE(text.contains("INFO DidadivuHost stopped")) << text.toStdString();
        EXPECT_FALSE(text.contains("killed it"));
    }
}

}  // namespace
