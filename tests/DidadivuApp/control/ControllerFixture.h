#pragma once

// Shared set-up of the controller tests: temporary XDG folders (never the
// real home), fixed start checks, a stand-in host whose command lines a sink
// records, a manual clock and fakes of the controller's collaborators.
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cstdlib>
#include <functional>
#include <memory>

#include "DidadivuApp/control/HostController.h"
#include "FakeCollaborators.h"
#include "StandInHost.h"
#include "support/Eventually.h"

namespace DidadivuAppTest {

class FixedStartChecks : public DidadivuApp::Host::HostStartChecks {
public:
    bool input = true;
    bool capture = true;
    bool inputInjectionAvailable() override { return input; }
    bool screenCaptureAvailable() override { return capture; }
};

// Runs the event loop until `done` holds or `timeoutMs` passed.
// The line the real host prints when it accepts a connection: it names no
// device (the pairing result that follows carries the fingerprint).
inline const QString hostConnectionAcceptedLine = QStringLiteral(
    R"({"event":"didadivu_real_msquic_connection_accepted","listen_port":"8484","remote_address":"127.0.0.1:50512","device_name":"","tls_handshake":"complete"})");

// Waits, serving the event loop, until `done` holds.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
    return TestSupport::eventuallyServing([] { QCoreApplication::processEvents(QEventLoop::AllEvents, 20); }, done,
                                          std::chrono::milliseconds(timeoutMs));
}

class ControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        qputenv("XDG_CONFIG_HOME", (folder_.path() + "/config").toUtf8());
        qputenv("XDG_STATE_HOME", (folder_.path() + "/state").toUtf8());
        qputenv("XDG_DATA_HOME", (folder_.path() + "/data").toUtf8());
        qunsetenv("DIDADIVU_CERT_DIR");
        checks_ = std::make_shared<FixedStartChecks>();
        sink_ = std::make_shared<RecordingCommandSink>();
    }

    DidadivuApp::HostController::Options options() {
        DidadivuApp::HostController::Options o;
        o.now = [this] { return now_; };
        o.startChecks = checks_;
        o.hostName = QStringLiteral("test-host");
        // Fakes of the collaborators record what the controller hands them;
        // a test that follows one of the application's own clears its part.
        fakes_.plugInto(o.parts);
        if (standInHost_) {
            o.hostRun = [this] { return std::make_unique<StandInHost>([this] { return sink_.get(); }, true); };
        }
        return o;
    }

    // Starts listening through the controller's own start, with the stand-in
    // host; the lines of the start (video configuration, verbosity) are
    // dropped from the sink.
    void listen(DidadivuApp::HostController& c) {
        c.startListening();
        ASSERT_TRUE(c.isListening());
        sink_->lines.clear();
    }

    std::unique_ptr<DidadivuApp::HostController> makeController() {
        return std::make_unique<DidadivuApp::HostController>(options());
    }

    QStringList messages(const DidadivuApp::HostController& c) const {
        QStringList result;
        for (const auto& entry : c.logs()) result.append(entry.message);
        return result;
    }

    QString path(const QString& relative) const { return folder_.path() + "/" + relative; }

    QTemporaryDir folder_;
    QDateTime now_ = QDateTime(QDate(2025, 3, 7), QTime(14, 5, 9, 250), Qt::UTC);
    std::shared_ptr<FixedStartChecks> checks_;
    std::shared_ptr<RecordingCommandSink> sink_;
    FakeCollaborators fakes_;
    // The run of the controllers of options(): the stand-in, or the program
    // (Options::hostExecutable) when false.
    bool standInHost_ = true;
};

// A controller test whose host is the scripted fake host: script() writes
// the lines it plays, record() reads what it recorded.
class FakeHostTest : public ControllerTest {
protected:
    void SetUp() override {
        ControllerTest::SetUp();
        standInHost_ = false;
        qputenv("FAKE_HOST_RECORD", path("record.txt").toUtf8());
        qputenv("FAKE_HOST_SCRIPT", path("script.txt").toUtf8());
        script({});
    }
    void TearDown() override {
        qunsetenv("FAKE_HOST_RECORD");
        qunsetenv("FAKE_HOST_SCRIPT");
    }

    // Lines the fake host plays, one per entry.
    void script(const QStringList& lines) {
        QFile file(path("script.txt"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        for (const auto& line : lines) file.write(line.toUtf8() + "\n");
    }
    // The fake host's record lines with this prefix ("stdin", "arg", "pid").
    QStringList record(const QString& prefix) const {
        QFile file(path("record.txt"));
        if (!file.open(QIODevice::ReadOnly)) return {};
        QStringList result;
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (line.startsWith(prefix.toUtf8() + " ")) result.append(QString::fromUtf8(line.mid(prefix.size() + 1)));
        }
        return result;
    }
};

}  // namespace DidadivuAppTest
