/*
 * The test runs one pairing story through a real host process, the application's approval and
 * trust store, and a QUIC client. Host output arrives as JSON lines on the main thread, is stored,
 * and is passed to the approval, whose answers go back on the host's standard input. The client
 * blocks, so it runs on a second thread while the main thread keeps the Qt event loop turning;
 * without that no host line would be read. The same certificate connects three times: approved by
 * the user, then trusted, then blocked.
 */
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <future>

#include "ClientCertificate.h"
#include "DidadivuApp/control/trust/PairingApproval.h"
#include "DidadivuApp/control/trust/TrustStore.h"
#include "DidadivuDiagnostics/HostCommands.h"
#include "DidadivuProtocol/ControlMessage.h"
#include "DidadivuSecurity/FingerprintFormatter.h"
#include "DidadivuSecurity/TrustedDeviceStore.h"
#include "DidadivuTransportTestSupport/QuicLoopbackClient.h"
#include "HostProcess.h"

// The application's pairing approval and trust store against the real
// DidadivuHost run as the application runs it (a QProcess whose standard
// output lines feed the approval and whose standard input takes its
// commands), with the loopback QUIC client presenting its own certificate.

namespace {

using namespace std::chrono_literals;
using DidadivuApp::Diagnostics::LogLevel;
using DidadivuApp::Trust::PairingApproval;
using DidadivuApp::Trust::TrustStore;
using DidadivuProtocol::ControlMessage;
using DidadivuProtocol::ControlMessageFields;
using T = DidadivuProtocol::ControlMessageType;

QString testDisplay() {
    const QString display = qEnvironmentVariable("DISPLAY");
    return display.isEmpty() ? QStringLiteral(":99") : display;
}

// QProcess delivers its output through this thread's event loop, so waiting has to process events
// and cannot just sleep. The condition is evaluated once more after the time-out, so a change made
// by the last batch of events still counts.
template <typename Predicate>
bool spinUntil(Predicate done, std::chrono::milliseconds timeout = 15s) {
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < timeout.count()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

ControlMessage message(T type, ControlMessageFields fields = {}) {
    // The argument decides the type; a type already set in the fields is overwritten.
    fields.type = type;
    return ControlMessage(std::move(fields));
}

// The host's event lines, parsed as they come; pairing lines go to the approval.
class SupervisedHost {
public:
    SupervisedHost(const QTemporaryDir& root, int port) {
        // The environment starts out empty, so the host sees just the variables inserted here and
        // keeps its files under the temporary root.
        QProcessEnvironment environment;
        environment.insert("PATH", "/usr/bin:/bin");
        environment.insert("HOME", root.filePath("home"));
        environment.insert("XDG_DATA_HOME", root.filePath("data"));
        environment.insert("XDG_STATE_HOME", root.filePath("state"));
        environment.insert("XDG_RUNTIME_DIR", root.filePath("home"));
        environment.insert("TMPDIR", root.path());
        environment.insert("DIDADIVU_CERT_DIR", root.filePath("certs"));
        environment.insert("DISPLAY", testDisplay());
        process_.setProcessEnvironment(environment);
        // Connected before the start, so the first output cannot be missed.
        QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] { readLines(); });
        process_.start(QStringLiteral(DIDADIVU_HOST_BINARY),
                       {"--listen", "--listen-port", QString::number(port), "--duration", "0", "--virtual-displays",
                        "0", "--fingerprint-out", "--require-pairing-approval"});
    }
    ~SupervisedHost() {
        process_.closeWriteChannel();  // the host stops at the end of its input
        // The host gets ten seconds to stop by itself and is killed after that. The second wait
        // collects the killed process before the QProcess object goes away.
        if (!process_.waitForFinished(10000)) process_.kill();
        process_.waitForFinished(2000);
    }

    // Called for each stored event on the thread that processes events. Lines are read only while
    // the event loop runs, so it has to be set before the first spinUntil to see them all.
    std::function<void(const QJsonObject&)> onEvent;

    void write(const DidadivuDiagnostics::HostCommands::Command& command) {
        process_.write(QByteArray::fromStdString(DidadivuDiagnostics::HostCommands::line(command)) + "\n");
    }
    const std::vector<QJsonObject>& lines() const { return lines_; }
    // The first line with this event from index `from` on.
    std::optional<QJsonObject> find(const QString& event, std::size_t from = 0) const {
        // Passing the line count taken before an action as `from` hides events of the same name
        // that came earlier.
        for (std::size_t i = from; i < lines_.size(); ++i)
            if (lines_[i].value("event").toString() == event) return lines_[i];
        return std::nullopt;
    }
    std::string transcript() const {
        std::string text;
        for (const auto& line : lines_) text += QJsonDocument(line).toJson(QJsonDocument::Compact).toStdString() + "\n";
        return text;
    }

private:
    void readLines() {
        buffer_ += process_.readAllStandardOutput();
        // Output arrives in arbitrary pieces. Complete lines are cut off the front, and an
        // unfinished rest stays in the buffer until its newline comes: after {"a":1}\n{"b" one
        // event is handled and {"b" waits.
        for (qsizetype end = buffer_.indexOf('\n'); end >= 0; end = buffer_.indexOf('\n')) {
            const QByteArray line = buffer_.left(end);
            buffer_.remove(0, end + 1);
            const QJsonObject event = QJsonDocument::fromJson(line).object();
            // Text that is not a JSON object parses to an empty object and is dropped, so it
            // appears neither in find() nor in the transcript.
            if (event.isEmpty()) continue;
            // Stored before the callback runs, so a handler that looks through lines() finds the
            // event it was called for.
            lines_.push_back(event);
            if (onEvent) onEvent(event);
        }
    }

    QProcess process_;
    QByteArray buffer_;
    std::vector<QJsonObject> lines_;
};

// One client session: connect with the certificate, ask to pair, wait for
// the host's answer, leave. Runs off the main thread.
std::optional<T> askToPair(int port, const DidadivuTransport::QuicLoopbackClient::Certificate& certificate,
                           const std::string& fingerprint) {
    DidadivuTransport::QuicLoopbackClient::Options options;
    options.certificate = certificate;
    DidadivuTransport::QuicLoopbackClient client(options);
    client.connect("127.0.0.1", port, 5s);
    client.sendControl(message(T::pairingRequest, {.deviceName = std::string("Pixel"),
                                                   .deviceID = Support::Uuid::random(),
                                                   .publicKeyFingerprint = fingerprint}));
    std::optional<T> answer;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // Other control messages are read and dropped. After 20 seconds without an answer the result
    // stays empty, which compares unequal to both answers the test expects.
    while (!answer && std::chrono::steady_clock::now() < deadline) {
        const auto m = client.receiveControl(200ms);
        if (m && (m->type() == T::pairingResponse || m->type() == T::pairingReject)) answer = m->type();
    }
    client.sendControl(message(T::disconnect, {.lockScreen = false, .sleepDisplay = false}));
    // Gives the disconnect message time to leave before the connection is closed.
    std::this_thread::sleep_for(100ms);
    client.close();
    return answer;
}

TEST(AppPairingEndToEnd, TheApprovedCertificateIsTrustedNextTimeAndBlockingItIsHonoured) {
    QTemporaryDir root;
    const int port = E2E::freeUdpPort();
    // The application's store and the host have to meet in one file: root/data is also what the
    // host gets as XDG_DATA_HOME.
    const auto trustFile =
        std::filesystem::path(root.filePath("data").toStdString()) / "Didadivu" / "trusted_devices.json";
    TrustStore::Environment environment;
    QStringList storeLines;
    environment.output = [&](const QString& line) { storeLines.append(line); };
    TrustStore store(trustFile, nullptr, environment);

    SupervisedHost host(root, port);
    QStringList log;
    PairingApproval approval(
        &store, [&](const DidadivuDiagnostics::HostCommands::Command& command) { host.write(command); },
        [&](LogLevel level, const QString& m) { log.append(DidadivuApp::Diagnostics::rawValue(level) + " " + m); });
    host.onEvent = [&](const QJsonObject& event) {
        const QString name = event.value("event").toString();
        if (name == "didadivu_pairing_request") approval.handleRequestEvent(event);
        if (name == "didadivu_pairing_result") approval.handleResultEvent(event);
    };
    // Waiting for either event lets a host that cannot start end the wait early; that case is then
    // skipped, while silence is a failure.
    if (!spinUntil(
            [&] { return host.find("didadivu_real_msquic_listener_started") || host.find("didadivu_host_error"); }))
        FAIL() << host.transcript();
    if (host.find("didadivu_host_error")) GTEST_SKIP() << "the host cannot start here: " << host.transcript();

    const auto certificate = E2E::clientCertificate();
    const std::string fingerprint =
        DidadivuSecurity::FingerprintFormatter::sha256Fingerprint(certificate.certificateDER);
    const auto runClient = [&] {
        // A time-out in the wait below records a failure but does not stop the client; get() then
        // blocks until its thread has finished.
        auto answer = std::async(std::launch::async, [&] { return askToPair(port, certificate, fingerprint); });
        EXPECT_TRUE(spinUntil([&] { return answer.wait_for(0s) == std::future_status::ready; }, 30s))
            << host.transcript();
        return answer.get();
    };

    // An unknown device asks; the user approves in the app.
    auto first = std::async(std::launch::async, [&] { return askToPair(port, certificate, fingerprint); });
    ASSERT_TRUE(spinUntil([&] { return approval.pendingRequest().has_value(); })) << host.transcript();
    EXPECT_EQ(approval.pendingRequest()->fingerprint.toStdString(), fingerprint);
    EXPECT_EQ(approval.pendingRequest()->deviceName, "Pixel");
    approval.respond(true);
    ASSERT_TRUE(spinUntil([&] { return first.wait_for(0s) == std::future_status::ready; }, 30s)) << host.transcript();
    EXPECT_EQ(first.get(), T::pairingResponse) << host.transcript();
    // The client may have its answer before the host's result line has been read here, and the
    // device is stored on that line, so this needs a wait of its own.
    ASSERT_TRUE(spinUntil([&] { return !store.devices().isEmpty(); }))
        << host.transcript() << log.join('\n').toStdString();
    ASSERT_TRUE(host.find("didadivu_pairing_result")->contains("requestId"))
        << "the host names the request in its result line: " << host.transcript();

    // The file holds the client's TLS fingerprint, and the host reads it so.
    ASSERT_EQ(store.devices().size(), 1);
    EXPECT_EQ(store.devices()[0].name, "Pixel");
    EXPECT_EQ(store.devices()[0].fingerprint.toStdString(), fingerprint);
    // Loads the file through the host's own reader, which shows that both sides agree on its
    // format and not just on its path.
    EXPECT_TRUE(DidadivuSecurity::TrustedDeviceStore::load(trustFile).isTrusted(fingerprint));

    // The same certificate again: admitted as trusted without a request.
    std::size_t from = host.lines().size();
    EXPECT_EQ(runClient(), T::pairingResponse) << host.transcript();
    ASSERT_TRUE(spinUntil([&] { return host.find("didadivu_pairing_result", from).has_value(); })) << host.transcript();
    EXPECT_EQ(host.find("didadivu_pairing_result", from)->value("reason").toString(), "trusted");
    EXPECT_FALSE(host.find("didadivu_pairing_request", from)) << host.transcript();
    EXPECT_FALSE(approval.pendingRequest());
    EXPECT_EQ(store.devices().size(), 1) << "a trusted result adds nothing";

    // Blocked in the app: the next attempt is refused as blocked.
    store.toggleBlocked(QString::fromStdString(fingerprint).toLower());
    // Marks the end of the events so far; without it the searches below would find the results of
    // the two earlier attempts.
    from = host.lines().size();
    EXPECT_EQ(runClient(), T::pairingReject) << host.transcript();
    ASSERT_TRUE(spinUntil([&] { return host.find("didadivu_pairing_result", from).has_value(); })) << host.transcript();
    const auto blocked = *host.find("didadivu_pairing_result", from);
    EXPECT_EQ(blocked.value("reason").toString(), "blocked");
    EXPECT_FALSE(blocked.value("approved").toBool());
    EXPECT_FALSE(host.find("didadivu_pairing_request", from)) << host.transcript();
    // The store must have had nothing to report during the whole story.
    EXPECT_TRUE(storeLines.isEmpty()) << storeLines.join('\n').toStdString();
}

}  // namespace

int main(int argc, char** argv) {
    // QProcess and the event loop need an application object that outlives the tests, hence a main
    // of its own here.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
