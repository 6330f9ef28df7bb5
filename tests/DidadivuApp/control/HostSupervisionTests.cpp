// Supervision of the host program, with the scripted fake host.
#include <QFile>
#include <QSignalSpy>

#include <sys/types.h>
#include <csignal>

#include "ControllerFixture.h"

using namespace DidadivuApp;
using namespace DidadivuAppTest;

namespace {

// Runs HostController against a fake host program that follows a script and records its arguments,
// input and pid. A test that needs special behaviour writes the script before it starts the host,
// then waits for log lines or state changes, because start, output and exit are asynchronous. The
// cases go from a normal run through refused starts, awkward output and a host that ignores SIGINT
// to crashes, a missing program and quitting. What is checked is what a user would see, such as
// the error message and the log, and whether the process is really gone.
class HostSupervision : public FakeHostTest {
protected:
    // The default gives an obedient host ample time to exit by itself. Tests of the kill pass 500
    // or 300 ms to stay short.
    std::unique_ptr<HostController> makeSupervisor(int stopTimeoutMs = 5000) {
        auto o = options();
        o.hostExecutable = QStringLiteral(DIDADIVU_FAKE_HOST_BINARY);
        o.stopTimeoutMs = stopTimeoutMs;
        return std::make_unique<HostController>(o);
    }
    // A fatal assertion in here leaves only this helper; the calling test carries on.
    void stopAndWait(HostController& c) {
        bool done = false;
        c.stopListening([&] { done = true; });
        ASSERT_TRUE(waitUntil([&] { return done; }, 20000));
    }
    // True once the pid can no longer be signalled, which for a child means exited and reaped. An
    // empty pid converts to 0, which addresses the test's own process group and so reads as not
    // gone.
    bool processGone(const QString& pid) const { return ::kill(pid.toInt(), 0) != 0; }
};

TEST_F(HostSupervision, StartsWithTheExactArgumentsAndFirstCommands) {
    auto c = makeSupervisor();
    c->setEnableDebugLogging(true);
    c->setPreferredCodec(DidadivuMedia::VideoCodec::h264);
    QSignalSpy listening(c.get(), &HostController::isListeningChanged);
    c->startListening();
    EXPECT_FALSE(c->isListening());  // only once the process has really started
    ASSERT_TRUE(waitUntil([&] { return c->isListening(); }));
    // Both commands must have arrived before they are indexed below.
    ASSERT_TRUE(waitUntil([&] { return record("stdin").size() >= 2; }));
    EXPECT_EQ(record("arg"), (QStringList{"--listen", "--listen-port", "8484", "--fingerprint-out", "--duration", "0",
                                          "--virtual-displays", "0", "--require-pairing-approval"}));
    const QStringList commands = record("stdin");
    // Compared as text, so key order and spacing count as well. The 4000000 here is the 4Mbps of
    // the log line further down.
    EXPECT_EQ(commands[0],
              R"({"bitrateBps":4000000,"codec":"h264","command":"setVideoConfig","fps":30,"height":720,"width":1280})");
    EXPECT_EQ(commands[1], R"({"command":"setVerbose","enabled":true})");
    const QStringList lines = messages(*c);
    EXPECT_TRUE(lines.contains("Starting DidadivuHost on port 8484..."));
    EXPECT_EQ(lines.mid(lines.size() - 2),
              (QStringList{"DidadivuHost started on port 8484", "Video config 720p30 1280x720@30 4Mbps codec=h264"}));

    // Start while listening: nothing, not even a log line.
    const auto count = c->logs().size();
    c->startListening();
    EXPECT_EQ(c->logs().size(), count);

    const QString pid = record("pid").value(0);
    stopAndWait(*c);
    EXPECT_FALSE(c->isListening());
    EXPECT_TRUE(processGone(pid));
    EXPECT_EQ(messages(*c).back(), "DidadivuHost stopped");
    EXPECT_EQ(c->errorMessage(), std::nullopt);
    // The fake saw SIGINT: its orderly stop line reached the log first.
    EXPECT_TRUE(messages(*c).filter("\"exit_reason\":\"sigint\"").size() == 1);
}

TEST_F(HostSupervision, RefusedStartsNameTheirReason) {
    auto c = makeSupervisor();
    c->setDefaultPort(80);
    c->startListening();
    EXPECT_EQ(
        c->errorMessage(),
        QString("Port must be between 1024 and 65535 (current: 80). Fix it in Settings, then click Start again."));
    EXPECT_EQ(messages(*c).back(), "Cannot start: invalid port 80");

    // 65535 is the highest port allowed, so the next refusal can only come from the input check.
    c->setDefaultPort(65535);
    checks_->input = false;
    c->startListening();
    EXPECT_TRUE(c->errorMessage()->startsWith("Input control unavailable."));
    // Input works again, which leaves capture as the one failing check.
    checks_->input = true;
    checks_->capture = false;
    c->startListening();
    EXPECT_TRUE(c->errorMessage()->startsWith("Screen capture unavailable."));
    EXPECT_FALSE(c->isListening());
    // No recorded pid means that none of the refused starts launched the program.
    EXPECT_TRUE(record("pid").isEmpty());
}

TEST_F(HostSupervision, SplitJoinedBadAndOversizeLines) {
    // The first event is cut in two by a pause, the next two share one write, then come invalid
    // UTF-8, blank lines and one line of 2 MiB. The ordinary lines at the end show that reading
    // recovers.
    script({
        R"(raw {"event":"didadivu_stats",)",
        "sleep 100",
        R"(raw "fps":12}\n)",
        R"(raw {"event":"didadivu_stats","fps":13}\n{"event":"didadivu_stats","rttMs":5}\n)",
        R"(raw \xff\xfe not utf-8\n)",
        R"(raw    \n \n\n)",
        "big 2097152",
        R"(out {"event":"didadivu_stats","lossPct":7})",
        R"(err on standard error)",
        "out last line",
    });
    auto c = makeSupervisor();
    c->setEnableDebugLogging(true);
    c->startListening();
    ASSERT_TRUE(waitUntil([&] { return messages(*c).contains("last line"); }));
    // Standard error is a separate stream with no fixed order relative to standard output, so it
    // needs its own wait.
    ASSERT_TRUE(waitUntil([&] { return messages(*c).contains("on standard error"); }));
    // 13 replaced the 12 of the split event, and the later events without fps left it standing:
    // fields are merged, not reset by each event.
    EXPECT_DOUBLE_EQ(c->statistics().fps.value_or(0), 13);
    EXPECT_DOUBLE_EQ(c->statistics().rttMs.value_or(0), 5);
    EXPECT_DOUBLE_EQ(c->statistics().lossPct.value_or(0), 7);
    const QStringList lines = messages(*c);
    // The four are fps 12, fps 13, rttMs 5 and lossPct 7. They show up only because debug logging
    // was turned on before the start.
    EXPECT_EQ(lines.filter("didadivu_stats").size(), 4);  // logged as debug, each whole
    EXPECT_TRUE(lines.contains(R"({"event":"didadivu_stats","fps":12})"));
    EXPECT_EQ(lines.filter("not utf-8").size(), 0);
    EXPECT_EQ(lines.filter("Dropped an over-long line").size(), 1);
    for (const auto& line : lines) EXPECT_FALSE(line.trimmed().isEmpty());
    stopAndWait(*c);
}

TEST_F(HostSupervision, AHostIgnoringSigintIsKilledAfterTheBound) {
    script({"ignoresigint", "out ready"});
    auto c = makeSupervisor(500);
    c->startListening();
    // "ready" follows ignoresigint in the script, so once it is logged the fake already ignores
    // the signal.
    ASSERT_TRUE(waitUntil([&] { return c->isListening() && messages(*c).contains("ready"); }));
    ASSERT_TRUE(waitUntil([&] { return !record("pid").isEmpty(); }));
    const QString pid = record("pid").value(0);
    // A second stop while waiting adds nothing but its completion.
    int completions = 0;
    c->stopListening([&] { ++completions; });
    c->stopListening([&] { ++completions; });
    // The stop is only pending: the state holds until the process has ended.
    EXPECT_TRUE(c->isListening());
    ASSERT_TRUE(waitUntil([&] { return completions == 2; }, 20000));
    EXPECT_FALSE(c->isListening());
    EXPECT_TRUE(processGone(pid));
    const QStringList lines = messages(*c);
    EXPECT_EQ(
        lines.filter(QString::fromUtf8("DidadivuHost did not exit within 500 ms of SIGINT \u2014 killed it")).size(),
        1);
    EXPECT_EQ(lines.filter("DidadivuHost stopped").size(), 1);
    // A kill by the supervisor itself is part of a requested stop, not an unexpected exit.
    EXPECT_EQ(c->errorMessage(), std::nullopt);
}

TEST_F(HostSupervision, AHostKilledFromOutsideIsAnUnexpectedExit) {
    auto c = makeSupervisor();
    c->startListening();
    ASSERT_TRUE(waitUntil([&] { return c->isListening() && !record("pid").isEmpty(); }));
    // Fed in directly to give the controller a connection and figures that the crash must clear.
    c->parseCLILogLine(R"({"event":"didadivu_real_msquic_connection_accepted","device_name":""})");
    c->parseCLILogLine(R"({"event":"didadivu_stats","fps":30,"rttMs":3})");
    ::kill(record("pid").value(0).toInt(), SIGKILL);
    ASSERT_TRUE(waitUntil([&] { return !c->isListening(); }));
    EXPECT_EQ(c->errorMessage(),
              QString("DidadivuHost stopped unexpectedly. Check the Logs tab, then click Start again."));
    EXPECT_EQ(messages(*c).back(), "DidadivuHost process terminated unexpectedly");
    EXPECT_GE(fakes_.privateSession->hostStops, 1);
    EXPECT_FALSE(c->currentConnectionActive());
    EXPECT_EQ(c->statistics().fps.value_or(0), 0);
    EXPECT_EQ(c->statistics().rttMs.value_or(0), 0);
    EXPECT_TRUE(c->pairingPayload().isEmpty());
}

TEST_F(HostSupervision, TheHostsOwnErrorJoinsTheUnexpectedExitAlert) {
    script({R"(out {"event":"didadivu_host_error","message":"UDP port 8484 is already in use"})", "exit 2"});
    auto c = makeSupervisor();
    c->startListening();
    ASSERT_TRUE(waitUntil([&] { return c->errorMessage().has_value(); }));
    EXPECT_FALSE(c->isListening());
    EXPECT_EQ(c->errorMessage(),
              QString("DidadivuHost stopped unexpectedly. Check the Logs tab, then click Start again. "
                      "The host reported: UDP port 8484 is already in use"));
    // The next run starts without the old reason.
    script({"exit 3"});
    c->startListening();
    // The old alert contains "reported" and a cleared one has no value, so only the second run's
    // own alert ends this wait.
    ASSERT_TRUE(waitUntil([&] { return c->errorMessage() && !c->errorMessage()->contains("reported"); }));
}

TEST_F(HostSupervision, AMissingProgramTakesTheFailedToStartPath) {
    auto o = options();
    o.hostExecutable = path("missing/DidadivuHost");
    HostController c(o);
    c.startListening();
    ASSERT_TRUE(waitUntil([&] { return c.errorMessage().has_value(); }));
    EXPECT_FALSE(c.isListening());
    // The diagnostics session is closed even though no process ever ran.
    EXPECT_EQ(fakes_.diagnostics->sessionStops, 1);
    EXPECT_EQ(messages(c).back(), "Failed to start DidadivuHost: " + *c.errorMessage());
    // A failed start must not be reported as a crash too.
    EXPECT_EQ(messages(c).filter("terminated unexpectedly").size(), 0);
    // A later start is possible.
    c.startListening();
    ASSERT_TRUE(waitUntil([&] { return messages(c).filter("Failed to start").size() == 2; }));
}

TEST_F(HostSupervision, QuittingStopsTheHostWithinTheBound) {
    script({"ignoresigint", "out ready"});
    auto c = makeSupervisor(300);
    c->startListening();
    ASSERT_TRUE(waitUntil([&] { return messages(*c).contains("ready") && !record("pid").isEmpty(); }));
    const QString pid = record("pid").value(0);
    // No wait follows, so the call itself has to last through the 300 ms, the kill and the reaping
    // before it returns.
    c->prepareToQuit();
    EXPECT_TRUE(processGone(pid));
    EXPECT_FALSE(c->isListening());
    const QStringList lines = messages(*c);
    EXPECT_TRUE(lines.contains("Didadivu app quitting"));
    EXPECT_EQ(lines.filter("did not exit within 300 ms").size(), 1);
    // Flushed: the file holds the quitting line.
    QFile file(path("state/Didadivu/app.log"));
    // The controller is still alive here, so the line can't owe its presence to the destructor.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("INFO Didadivu app quitting"));
}

}  // namespace
