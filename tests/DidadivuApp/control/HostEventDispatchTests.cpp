// The host's event lines as the controller reads them: the dispatch table,
// the value coercions and the statistics rules.

// Before any Qt header: the fake's emit() is Qt's keyword elsewhere.
#include "fakes/FakeRawInputEventSource.h"
namespace {
// Compiled before Qt defines emit as a macro that expands to nothing. Tests below the Qt headers
// go through this function, since source.emit(event) would no longer compile there.
void deliver(Fakes::FakeRawInputEventSource& source, const Platform::RawInputEvent& event) { source.emit(event); }
}  // namespace
#include <QJsonArray>
#include <QSignalSpy>

#include <thread>

#include "ControllerFixture.h"
#include "DidadivuApp/control/diagnostics/InputLatencyStats.h"
#include "DidadivuApp/control/host/HostEventValues.h"

using namespace DidadivuApp;
using DidadivuApp::Diagnostics::InputLatencyStats;
using DidadivuApp::Diagnostics::LiveVideoQuality;
using DidadivuApp::Diagnostics::LogLevel;
using DidadivuApp::Trust::PairingRequest;
using namespace DidadivuAppTest;

namespace {

// Starts each test with a listening controller over the fakes and a log that holds just the "Log
// cleared" entry.
class HostEventDispatch : public ControllerTest {
protected:
    void SetUp() override {
        ControllerTest::SetUp();
        controller_ = makeController();
        listen(*controller_);
        // Last, so that the lines from launch and from the start of listening are gone and tests
        // can count from zero.
        controller_->clearLog();
    }
    // Flushes first, because some event lines wait in a batch and would be missing from the copy.
    // Despite the name it does not consume: a second call returns the earlier lines again, until
    // clearLog() starts a new log.
    QStringList newMessages() {
        controller_->flushLog();
        QStringList result = messages(*controller_);
        // Relies on the log having been cleared before; otherwise this would drop a real message.
        result.removeFirst();  // "Log cleared"
        return result;
    }
    std::unique_ptr<HostController> controller_;
};

// A JSON document is rooted in an object or array here, so a bare value such as 2.5 is wrapped as
// {"v":2.5} and taken out again. Text that does not parse comes back as Undefined, the same as an
// absent field.
QJsonValue parsed(const char* json) {
    return QJsonDocument::fromJson(QByteArray("{\"v\":") + json + "}").object().value("v");
}

TEST(HostValueCoercions, Table) {
    struct Case {
        const char* json;  // nullptr: absent
        std::optional<QString> string;
        std::optional<double> number;
        std::optional<std::int64_t> integer;
        bool boolean;
    };
    // Integers are cut toward zero: 2.9 gives 2 and -2.9 gives -2, while 1e300 does not fit 64
    // bits and gives none. 9007199254740993 is 2^53 + 1, which a double cannot hold, so the
    // integer must not pass through one. Quoted numbers are stricter: "29.5" is a double but no
    // integer, and a leading space or hex is refused. For booleans, true and the exact text "true"
    // count; the number 1 does not.
    const QList<Case> cases{
        {nullptr, {}, {}, {}, false},
        {"null", {}, {}, {}, false},
        {"2", "2", 2.0, 2, false},
        {"2.5", "2.5", 2.5, 2, false},
        {"2.9", "2.9", 2.9, 2, false},
        {"-2.9", "-2.9", -2.9, -2, false},
        {"1e300", "1e+300", 1e300, {}, false},
        {"9007199254740993", "9007199254740993", 9007199254740992.0, 9007199254740993LL, false},
        {"\"29.5\"", "29.5", 29.5, {}, false},
        {"\"42\"", "42", 42.0, 42, false},
        {"\"+7\"", "+7", 7.0, 7, false},
        {"\" 42\"", " 42", {}, {}, false},
        {"\"0x10\"", "0x10", {}, {}, false},
        {"\"nan\"", "nan", {}, {}, false},
        {"\"99999999999999999999\"", "99999999999999999999", 1e20, {}, false},
        {"\"\"", "", {}, {}, false},
        {"true", "1", 1.0, 1, true},
        {"false", "0", 0.0, 0, false},
        {"\"true\"", "true", {}, {}, true},
        {"\"True\"", "True", {}, {}, false},
        {"\"1\"", "1", 1.0, 1, false},
        {"1", "1", 1.0, 1, false},
        {"[1]", {}, {}, {}, false},
        {"{\"a\":1}", {}, {}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json ? c.json : "absent");
        // Undefined is built by hand for the absent row, since no JSON text can express a missing
        // value.
        const QJsonValue value = c.json ? parsed(c.json) : QJsonValue(QJsonValue::Undefined);
        EXPECT_EQ(Host::stringValue(value), c.string);
        EXPECT_EQ(Host::doubleValue(value), c.number);
        EXPECT_EQ(Host::intValue(value), c.integer);
        EXPECT_EQ(Host::boolValue(value), c.boolean);
    }
}

TEST(HostValueCoercions, DisplayIds) {
    using Ids = QList<std::uint32_t>;
    // In text, entries are trimmed and unreadable ones skipped: "1, x,2" keeps 1 and 2.
    EXPECT_EQ(Host::displayIDsValue(parsed("\"1, x,2\"")), Ids({1, 2}));
    EXPECT_EQ(Host::displayIDsValue(parsed("\"3, 4\"")), Ids({3, 4}));
    // Empty text is a valid empty list, which differs from the nullopt further down: one means no
    // displays, the other means the field could not be read.
    EXPECT_EQ(Host::displayIDsValue(parsed("\"\"")), Ids());
    // The ids are unsigned 32-bit numbers: 4294967295 is the largest that fits, while 4294967296
    // and -1 are skipped and not wrapped around.
    EXPECT_EQ(Host::displayIDsValue(parsed("\"\t5\t,,-1,4294967296,4294967295\"")), Ids({5, 4294967295u}));
    EXPECT_EQ(Host::displayIDsValue(parsed("[5]")), Ids({5}));
    // An array is all or nothing: the 2.5 makes the whole value unreadable although the 5 is fine,
    // and quoted numbers are refused too.
    EXPECT_EQ(Host::displayIDsValue(parsed("[5, 2.5]")), std::nullopt);
    EXPECT_EQ(Host::displayIDsValue(parsed("[\"5\"]")), std::nullopt);
    EXPECT_EQ(Host::displayIDsValue(parsed("true")), std::nullopt);
    EXPECT_EQ(Host::displayIDsValue(QJsonValue(QJsonValue::Undefined)), std::nullopt);
}

TEST_F(HostEventDispatch, LinesThatAreNotEventsAreLoggedAsText) {
    // Ways to miss the dispatch table: two objects on one line, an array around an event, no event
    // name, a name that is not text, plain text, and an unknown name. In each case the line must
    // reach the log unchanged.
    const QStringList lines{
        R"({"event":"didadivu_stats","fps":1}{"event":"didadivu_stats","fps":2})",
        R"([{"event":"didadivu_stats"}])",
        R"({})",
        R"({"event":7})",
        R"({"name":"x"})",
        "plain text from the host",
        R"({"event":"something_new","x":1})",
    };
    for (const auto& line : lines) controller_->parseCLILogLine(line);
    EXPECT_EQ(newMessages(), lines);
    // The first line holds two well-formed statistics objects, yet neither may be applied, because
    // the line as a whole is not one JSON document.
    EXPECT_EQ(controller_->statistics().fps.value_or(0), 0);
    for (const auto& entry : controller_->logs()) EXPECT_EQ(entry.level, LogLevel::info);
}

TEST_F(HostEventDispatch, ClientTextInRawLinesIsShownNotApplied) {
    // An event line whose device name carries a right-to-left override and a
    // line break, a plain line with a terminal escape, a batched debug line.
    controller_->setEnableDebugLogging(true);
    // The compiler turns these escapes into the real characters, so the controller receives an
    // actual override and line separator inside the name.
    const QString request = QStringLiteral(
        "{\"event\":\"didadivu_pairing_request\",\"requestId\":\"R1\",\"deviceName\":\"a\u202Egnp.exe\u2028x\","
        "\"fingerprint\":\"AA\"}");
    controller_->parseCLILogLine(request);
    controller_->parseCLILogLine(QStringLiteral("host says \u001B[2Jhi"));
    controller_->parseCLILogLine(QStringLiteral("{\"event\":\"didadivu_stats\",\"note\":\"\u2066x\"}"));
    const QStringList shown = newMessages();
    ASSERT_EQ(shown.size(), 3) << shown.join('|').toStdString();
    EXPECT_EQ(shown[0], QStringLiteral("{\"event\":\"didadivu_pairing_request\",\"requestId\":\"R1\",\"deviceName\":"
                                       "\"a\\u202Egnp.exe\\u2028x\",\"fingerprint\":\"AA\"}"));
    // The escape character alone is replaced; the harmless rest of the sequence, [2J, stays
    // readable.
    EXPECT_EQ(shown[1], QStringLiteral("host says \\u001B[2Jhi"));
    EXPECT_EQ(shown[2], QStringLiteral("{\"event\":\"didadivu_stats\",\"note\":\"\\u2066x\"}"));
    // The event itself still reads the name as the client sent it.
    ASSERT_EQ(fakes_.pairing->requestEvents.size(), 1);
    // Escaping is for display alone. The pairing code gets the name as sent, so a comparison or
    // stored name is not altered by the log's rules.
    EXPECT_EQ(fakes_.pairing->requestEvents[0].value("deviceName").toString(), QStringLiteral("a\u202Egnp.exe\u2028x"));
    // app.log keeps what the Logs tab shows.
    QFile file(path("state/Didadivu/app.log"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    // The file must hold the escaped form and none of the raw characters, since a terminal showing
    // the log would act on them.
    EXPECT_TRUE(text.contains(QStringLiteral("\\u202Egnp.exe\\u2028x")));
    EXPECT_FALSE(text.contains(QChar(0x202E)));
    EXPECT_FALSE(text.contains(QChar(0x2066)));
    EXPECT_FALSE(text.contains(QChar(0x1B)));
}

TEST_F(HostEventDispatch, StatisticsEvent) {
    auto& c = *controller_;
    // Mixes numbers with numeric text on purpose of the coercion rules: "17" and "29.5" are
    // quoted, and the two bit rates have fractions although their fields are integers.
    c.parseCLILogLine(
        R"({"event":"didadivu_stats","fps":29.97,"videoBitrateBps":2.9,"audioBitrateBps":-2.9,"datagramsSent":"17",)"
        R"("datagramsOutstanding":3,"droppedFrames":4,"controlMessages":5,"inputLatencyAvgMs":12.34,)"
        R"("inputLatencyP95Ms":20,"inputLatencyCount":3,"rttMs":"29.5","lossPct":0.5,"jitterMs":1,)"
        R"("clientDroppedFrames":2,"clientDecodeMs":3,"clientRenderMs":4,"clientRenderedFps":59.5,)"
        R"("clientReceivedFps":60,"hostCpuPercent":12.5,"hostMemMB":256.25,)"
        R"("quality":{"codec":"hevc","width":1920,"height":1080,"fps":60,"bitrateBps":12000000}})");
    EXPECT_DOUBLE_EQ(c.statistics().fps.value_or(0), 29.97);
    // Cut toward zero on both sides: 2.9 becomes 2 and -2.9 becomes -2, not -3.
    EXPECT_EQ(c.statistics().videoBitrateBps.value_or(0), 2);
    EXPECT_EQ(c.statistics().audioBitrateBps.value_or(0), -2);
    EXPECT_EQ(c.statistics().datagramsSent.value_or(0), 17);
    EXPECT_EQ(c.statistics().controlMessages.value_or(0), 5);
    // Three separate fields of the event, gathered in the order count, average, 95th percentile.
    EXPECT_EQ(InputLatencyStats::of(c.statistics()), (InputLatencyStats{3, 12.34, 20}));
    EXPECT_DOUBLE_EQ(c.statistics().rttMs.value_or(0), 29.5);
    EXPECT_DOUBLE_EQ(c.statistics().lossPct.value_or(0), 0.5);
    EXPECT_EQ(c.statistics().jitterMs, 1.0);
    EXPECT_EQ(c.statistics().clientDroppedFrames, 2);
    EXPECT_EQ(c.statistics().clientRenderedFps, 59.5);
    EXPECT_DOUBLE_EQ(c.statistics().hostCpuPercent.value_or(0), 12.5);
    EXPECT_DOUBLE_EQ(c.statistics().hostMemMB.value_or(0), 256.25);
    EXPECT_EQ(c.liveQuality(), (LiveVideoQuality{"hevc", 1920, 1080, 60, 12000000}));
    // Debug logging off: the statistics line is not logged.
    EXPECT_TRUE(newMessages().isEmpty());

    // Only "event": the six client figures become none, the rest stays.
    QSignalSpy changes(&c, &HostController::statisticsChanged);
    c.parseCLILogLine(R"({"event":"didadivu_stats"})");
    // One signal for the whole event, although six fields change.
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(c.statistics().jitterMs, std::nullopt);
    EXPECT_EQ(c.statistics().clientDroppedFrames, std::nullopt);
    EXPECT_EQ(c.statistics().clientDecodeMs, std::nullopt);
    EXPECT_EQ(c.statistics().clientRenderMs, std::nullopt);
    EXPECT_EQ(c.statistics().clientRenderedFps, std::nullopt);
    EXPECT_EQ(c.statistics().clientReceivedFps, std::nullopt);
    EXPECT_DOUBLE_EQ(c.statistics().rttMs.value_or(0), 29.5);
    EXPECT_EQ(c.statistics().videoBitrateBps.value_or(0), 2);
    // With none of the three latency fields in the event, the previous group stays whole.
    EXPECT_EQ(InputLatencyStats::of(c.statistics()), (InputLatencyStats{3, 12.34, 20}));
    EXPECT_TRUE(c.liveQuality().has_value());

    // Null jitter is none; odd values leave the field; average without count.
    c.parseCLILogLine(R"({"event":"didadivu_stats","jitterMs":null,"rttMs":true,"fps":"29.5x",)"
                      R"("inputLatencyAvgMs":"7","quality":[1],"videoBitrateBps":null})");
    EXPECT_EQ(c.statistics().jitterMs, std::nullopt);
    // The boolean true coerces to the number 1, so it replaces the earlier 29.5.
    EXPECT_DOUBLE_EQ(c.statistics().rttMs.value_or(0), 1.0);
    // "29.5x" is not a number and an unreadable value is not zero: the figure from the first event
    // stays.
    EXPECT_DOUBLE_EQ(c.statistics().fps.value_or(0), 29.97);
    // The latency figures are replaced as a group. An average of 7 on its own leaves count and
    // percentile at 0 and does not mix with the old 3 and 20.
    EXPECT_EQ(InputLatencyStats::of(c.statistics()), (InputLatencyStats{0, 7, 0}));
    // Null leaves this field alone, unlike the six client figures, where a missing or null value
    // clears.
    EXPECT_EQ(c.statistics().videoBitrateBps.value_or(0), 2);
}

TEST_F(HostEventDispatch, StatisticsLinesAreLoggedAsDebugWhenDebugLoggingIsOn) {
    controller_->setEnableDebugLogging(true);
    const QString line = R"({"event":"didadivu_stats","fps":30})";
    controller_->parseCLILogLine(line);
    // newMessages() flushes, which is needed before the entry can be expected in the log.
    ASSERT_EQ(newMessages(), QStringList{line});
    EXPECT_EQ(controller_->logs().back().level, LogLevel::debug);
}

TEST_F(HostEventDispatch, ControlLinesArriveInBatchesInOrder) {
    QSignalSpy spy(controller_.get(), &HostController::logsChanged);
    for (int i = 0; i < 200; ++i) {
        controller_->parseCLILogLine(
            QString(R"({"event":"didadivu_real_msquic_control_received","count":"%1","type":"MOUSE_MOVE"})").arg(i));
    }
    // The statistics move at once, while the log waits. The 200 is the number of lines, not the
    // "count" field, whose last value is 199.
    EXPECT_EQ(controller_->statistics().controlMessages.value_or(0), 200);
    // No signal yet, because the batch is still waiting; a signal per line would make the view
    // redraw 200 times.
    EXPECT_EQ(spy.count(), 0);
    ASSERT_TRUE(waitUntil([&] { return spy.count() > 0; }));
    // One signal covers the whole batch.
    EXPECT_EQ(spy.count(), 1);
    const QStringList lines = newMessages();
    ASSERT_EQ(lines.size(), 200);
    EXPECT_TRUE(lines[199].contains("\"count\":\"199\""));
    // Any other log line first flushes the waiting batch.
    controller_->parseCLILogLine(R"({"event":"didadivu_real_msquic_control_received","count":"200"})");
    // addLog() must push out the waiting line before it adds its own, or "after" would stand ahead
    // of a line that arrived earlier.
    controller_->addLog(LogLevel::info, "after");
    const QStringList after = newMessages();
    EXPECT_TRUE(after[200].contains("\"count\":\"200\""));
    EXPECT_EQ(after[201], "after");
}

TEST_F(HostEventDispatch, ListenerStartedAndCertificateEvents) {
    auto& c = *controller_;
    auto& refreshes = fakes_.pairingQRCode->refreshes;
    // Drops the refreshes caused by the fixture's start of listening.
    refreshes.clear();
    const QString started =
        R"({"event":"didadivu_real_msquic_listener_started","listen_port":"8484","duration":"indefinite","fingerprint":"AA:BB"})";
    c.parseCLILogLine(started);
    EXPECT_EQ(c.fingerprint(), "AA:BB");
    // One event gives two refreshes, both forced. The list is compared whole, so a change in the
    // number or in the flag shows up here.
    EXPECT_EQ(refreshes, (QList<bool>{true, true}));
    // The number 7 is ignored although the general text coercion would read it as "7": the
    // fingerprint is taken only from a JSON string.
    c.parseCLILogLine(R"({"event":"didadivu_real_msquic_listener_started","fingerprint":7})");
    EXPECT_EQ(c.fingerprint(), "AA:BB");
    // Empty text is still a string, so it does replace the shown fingerprint.
    c.parseCLILogLine(R"({"event":"didadivu_real_msquic_listener_started","fingerprint":""})");
    EXPECT_EQ(c.fingerprint(), "");
    c.parseCLILogLine(R"({"event":"didadivu_certificate_reloaded","fingerprint":""})");
    const QStringList lines = newMessages();
    // The listener's line is logged as it came, whereas the certificate event ends in a message of
    // its own.
    EXPECT_EQ(lines[0], started);
    EXPECT_EQ(lines.back(), "CLI certificate reloaded");
    EXPECT_EQ(c.logs().back().level, LogLevel::success);
}

TEST_F(HostEventDispatch, ConnectionLifecycle) {
    auto& c = *controller_;
    // References to the fakes' records, so the checks below see them grow as events arrive.
    const QStringList& recorded = fakes_.pairing->connections;
    const FakePrivateSession& session = *fakes_.privateSession;

    c.parseCLILogLine(
        R"({"event":"didadivu_real_msquic_connection_accepted","remote_address":"127.0.0.1:5000","device_name":""})");
    EXPECT_TRUE(c.currentConnectionActive());
    EXPECT_EQ(c.connectionCount(), 1);
    // A connection without a name is still recorded, under the empty text.
    EXPECT_EQ(recorded, QStringList{""});
    EXPECT_EQ(session.accepted, 1);

    // Gives the first session figures, so that the replacement below has something to reset and
    // something to keep.
    c.parseCLILogLine(R"({"event":"didadivu_stats","fps":30,"videoBitrateBps":5,"rttMs":4})");
    c.parseCLILogLine(R"({"event":"didadivu_privacy_mode_requested","enabled":true})");
    EXPECT_EQ(session.wishes, QList<bool>{true});

    // A newer connection replaces the current one: the old session ends first
    // (its private session with it), then the newer one is accepted.
    c.parseCLILogLine(R"({"event":"didadivu_real_msquic_connection_accepted","deviceName":"Pad","device_name":"x"})");
    // The controller ends the old session by itself, without a disconnect event from the host, and
    // disarms the input monitor with it.
    EXPECT_EQ(session.disconnects, 1);
    EXPECT_EQ(session.disarms, 1);
    EXPECT_TRUE(c.currentConnectionActive());
    // When both spellings are present, deviceName wins over device_name. The first connection had
    // only the second spelling.
    EXPECT_EQ(recorded, (QStringList{"", "Pad"}));
    EXPECT_EQ(session.accepted, 2);
    EXPECT_EQ(c.statistics().fps.value_or(0), 0);
    EXPECT_DOUBLE_EQ(c.statistics().rttMs.value_or(0), 4);  // kept by the end of a session
    // The host's report of the replaced connection does not end the newer one.
    c.parseCLILogLine(R"({"event":"didadivu_quic_shutdown","reason":"replaced"})");
    // Were the reason "replaced" treated as an ordinary end, the late report about the old
    // connection would close the session that took its place.
    EXPECT_TRUE(c.currentConnectionActive());
    EXPECT_EQ(session.disconnects, 1);

    c.parseCLILogLine(R"({"event":"didadivu_client_disconnected","reason":"client_quit"})");
    EXPECT_FALSE(c.currentConnectionActive());
    EXPECT_EQ(c.connectionCount(), 0);
    c.parseCLILogLine(R"({"event":"didadivu_quic_shutdown","reason":"peer_shutdown"})");
    // Two ends in total, the replacement and the quit. The shutdown that follows finds no active
    // connection.
    EXPECT_EQ(session.disconnects, 2);  // a second end event changes nothing
    const QStringList lines = newMessages();
    // One line per ended session. The replacement is logged with the controller's own reason, and
    // neither late shutdown adds a line.
    EXPECT_EQ(lines.filter("Client disconnected: ").size(), 2);
    EXPECT_TRUE(lines.contains("Client disconnected: client_quit"));
    EXPECT_TRUE(lines.contains("Client disconnected: replaced_by_new_connection"));
}

TEST_F(HostEventDispatch, VirtualDisplayEvents) {
    auto& c = *controller_;
    const FakePrivateSession& session = *fakes_.privateSession;
    c.parseCLILogLine(R"({"event":"didadivu_virtual_displays_changed","count":"2","display_ids":"3, 4"})");
    EXPECT_EQ(c.activeVirtualDisplayIDs(), (QList<std::uint32_t>{3, 4}));
    // True cannot be read as a list of ids, so the known displays stay instead of being emptied.
    c.parseCLILogLine(R"({"event":"didadivu_virtual_displays_changed","display_ids":true})");
    EXPECT_EQ(c.activeVirtualDisplayIDs(), (QList<std::uint32_t>{3, 4}));
    c.parseCLILogLine(R"({"event":"didadivu_virtual_displays_changed","display_ids":[5]})");
    EXPECT_EQ(c.activeVirtualDisplayIDs(), (QList<std::uint32_t>{5}));
    // The private session is told on every change event, even the unreadable one, and then
    // receives the kept list; hence {3, 4} twice.
    EXPECT_EQ(session.displayLists, (QList<QList<std::uint32_t>>{{3, 4}, {3, 4}, {5}}));
    QStringList lines = newMessages();
    EXPECT_EQ(lines.filter("Virtual displays changed: "),
              (QStringList{"Virtual displays changed: [3, 4]", "Virtual displays changed: [3, 4]",
                           "Virtual displays changed: [5]"}));

    // Carries no reason, so the log line and the message for the user both fall back to "unknown
    // error".
    c.parseCLILogLine(R"({"event":"didadivu_virtual_displays_failed","requested":"1"})");
    EXPECT_EQ(c.errorMessage(), QString::fromUtf8("Could not create the virtual displays for the private session "
                                                  "\u2014 your screens are NOT hidden. unknown error"));
    EXPECT_EQ(session.displaysFailed, 1);
    EXPECT_EQ(newMessages().back(), "Virtual display creation failed: unknown error");
    EXPECT_EQ(c.logs().back().level, LogLevel::error);

    c.parseCLILogLine(R"({"event":"didadivu_virtual_displays_removed"})");
    // Removal empties the list by itself; the event names no ids.
    EXPECT_TRUE(c.activeVirtualDisplayIDs().isEmpty());
    EXPECT_EQ(session.displaysRemoved, 1);
}

TEST_F(HostEventDispatch, PrivacyVerboseAndVideoConfigEvents) {
    auto& c = *controller_;
    const QList<bool>& wishes = fakes_.privateSession->wishes;
    c.parseCLILogLine(R"({"event":"didadivu_privacy_mode_requested","enabled":"true"})");
    c.parseCLILogLine(R"({"event":"didadivu_privacy_mode_requested","enabled":"True"})");
    c.parseCLILogLine(R"({"event":"didadivu_privacy_mode_requested","enabled":true})");
    c.parseCLILogLine(R"({"event":"didadivu_privacy_mode_requested"})");
    // Enabled must be true or the exact text "true". "True" and a missing field both count as a
    // request to switch privacy off.
    EXPECT_EQ(wishes, (QList<bool>{true, false, true, false}));

    // Drops the lines of the privacy events, so the indexes below start at the verbose events.
    c.clearLog();
    c.parseCLILogLine(R"({"event":"didadivu_verbose_changed","enabled":true})");
    c.parseCLILogLine(R"({"event":"didadivu_verbose_changed","enabled":1})");
    c.parseCLILogLine(
        R"({"event":"didadivu_video_config_changed","codec":"h264","width":1280,"height":720,"fps":30,"bitrateBps":4000000})");
    // Only the width is sent. The other fields keep the values from the event before, which the
    // last check reads back as 720, 30 and 4000000.
    c.parseCLILogLine(R"({"event":"didadivu_video_config_changed","width":0})");
    const QStringList lines = newMessages();
    // Four events give five lines: one for each verbose event, two for the first video event with
    // its summary at index 3, and one for the last, whose summary is empty at width 0.
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[0], "CLI verbose logging enabled");
    // The number 1 is not a boolean true, so this reads as disabled.
    EXPECT_EQ(lines[1], "CLI verbose logging disabled");
    EXPECT_EQ(lines[3], "Video config applied: 1280x720@30 4Mbps codec=h264");
    EXPECT_EQ(c.liveQuality(), (LiveVideoQuality{"h264", 0, 720, 30, 4000000}));
}

TEST_F(HostEventDispatch, PairingEventsWithoutAndWithTheOptionalFields) {
    // The application's own pairing approval.
    auto o = options();
    // A null part makes the controller build its own pairing, which keeps the pending request and
    // answers it; the fake merely records.
    o.parts.pairing = nullptr;
    HostController c(o);
    listen(c);
    c.parseCLILogLine(R"({"event":"didadivu_pairing_request","requestId":"R1","deviceName":"Pad","fingerprint":"AB"})");
    EXPECT_EQ(c.pendingPairingRequest(), (PairingRequest{"R1", "Pad", "AB"}));
    c.parseCLILogLine(
        R"({"event":"didadivu_pairing_result","deviceName":"Other","approved":false,"reason":"timeout"})");
    // A result without a request id, about another device, must not dismiss the request the user
    // is looking at.
    EXPECT_TRUE(c.pendingPairingRequest().has_value());
    c.parseCLILogLine(
        R"({"event":"didadivu_pairing_result","requestId":"R1","deviceName":"Pad","fingerprint":"AB","approved":false,"reason":"timeout"})");
    // This result names the pending request, so the timeout on the host's side closes it here too.
    EXPECT_FALSE(c.pendingPairingRequest().has_value());

    c.parseCLILogLine(R"({"event":"didadivu_pairing_request","requestId":"R2","deviceName":"Pad","fingerprint":"AB"})");
    // The answer takes no id from the caller; the controller adds the one of the pending request,
    // R2.
    c.respondToPairingRequest(true);
    ASSERT_FALSE(sink_->lines.isEmpty());
    EXPECT_EQ(sink_->objects().back(),
              (QJsonObject{{"command", "pairingRespond"}, {"requestId", "R2"}, {"approve", true}}));
    // Cleared on answering, without waiting for the host's result, so the same request cannot be
    // answered twice.
    EXPECT_FALSE(c.pendingPairingRequest().has_value());
}

// The host refused unknown devices without asking for a while: one warning
// says how many; a request before the user stays pending.
TEST_F(HostEventDispatch, RefusedPairingRequestsAreLoggedAsOneWarning) {
    auto o = options();
    o.parts.pairing = nullptr;
    HostController c(o);
    listen(c);
    c.parseCLILogLine(R"({"event":"didadivu_pairing_request","requestId":"R1","deviceName":"Pad","fingerprint":"AB"})");
    // Removes the lines of the request, while the request itself stays pending, as the last check
    // shows.
    c.clearLog();
    c.parseCLILogLine(
        R"({"event":"didadivu_pairing_requests_refused","level":"warning","message":"m","refused":"47","unanswered":"5","window_seconds":"60"})");
    c.parseCLILogLine(R"({"event":"didadivu_pairing_requests_refused","refused":[1]})");
    c.flushLog();
    const auto logs = c.logs();
    ASSERT_EQ(logs.size(), 3);  // "Log cleared" and the two lines
    // The three numbers come as quoted text from refused, unanswered and window_seconds: 47, 5 and
    // 60.
    EXPECT_EQ(logs[1].message,
              "Pairing requests refused without asking: 47 from devices without a trusted "
              "certificate, after 5 went unanswered within 60 s");
    EXPECT_EQ(logs[1].level, LogLevel::warning);
    // An array is unreadable and the other two fields are absent. Each becomes a question mark, so
    // the warning still appears and claims no false number.
    EXPECT_EQ(logs[2].message,
              "Pairing requests refused without asking: ? from devices without a trusted "
              "certificate, after ? went unanswered within ? s");
    // Refusals concern other attempts, so neither event may dismiss the request already shown.
    EXPECT_EQ(c.pendingPairingRequest(), (PairingRequest{"R1", "Pad", "AB"}));
}

TEST_F(HostEventDispatch, OnlyAResultThatAdmitsTheDeviceRecordsItsConnectionByFingerprint) {
    auto& c = *controller_;
    QStringList& recorded = fakes_.pairing->admittedFingerprints;
    // A connection is recorded when three things hold together: approved is true, the reason is
    // "trusted" or "approved", and the fingerprint is not blank. The rows break one condition at a
    // time, such as "trusted" with approved false, or approved true with "pin_mismatch". The
    // lower-case "cc:dd" is passed on as sent.
    const struct {
        const char* line;
        const char* fingerprint;  // null: nothing recorded
    } cases[] = {
        {R"({"event":"didadivu_pairing_result","deviceName":"","approved":true,"reason":"trusted","fingerprint":"AA:BB"})",
         "AA:BB"},
        {R"({"event":"didadivu_pairing_result","deviceName":"Pad","approved":true,"reason":"approved","requestId":"R1","fingerprint":"cc:dd"})",
         "cc:dd"},
        {R"({"event":"didadivu_pairing_result","deviceName":"Pad","approved":false,"reason":"blocked","fingerprint":"AA:BB"})",
         nullptr},
        {R"({"event":"didadivu_pairing_result","deviceName":"Pad","approved":false,"reason":"rejected","fingerprint":"AA:BB"})",
         nullptr},
        {R"({"event":"didadivu_pairing_result","deviceName":"Pad","approved":false,"reason":"trusted","fingerprint":"AA:BB"})",
         nullptr},
        {R"({"event":"didadivu_pairing_result","deviceName":"Pad","approved":true,"reason":"trusted"})", nullptr},
        {R"({"event":"didadivu_pairing_result","deviceName":"Pad","approved":true,"reason":"trusted","fingerprint":"  "})",
         nullptr},
        {R"({"event":"didadivu_pairing_result","deviceName":"Pad","approved":true,"reason":"pin_mismatch","fingerprint":"AA:BB"})",
         nullptr},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.line);
        // Without this, a row that expects nothing would see the record of the row before.
        recorded.clear();
        c.parseCLILogLine(QString::fromUtf8(test.line));
        EXPECT_EQ(recorded, test.fingerprint ? QStringList{QString::fromUtf8(test.fingerprint)} : QStringList{});
    }
    // The accepted connection itself names no device: nothing is recorded by it.
    recorded.clear();
    c.parseCLILogLine(hostConnectionAcceptedLine);
    // The fingerprint is known only from the pairing result, so recording here as well could count
    // one connection twice.
    EXPECT_TRUE(recorded.isEmpty());
}

TEST_F(HostEventDispatch, CommandsCarryIntegerNumbersAndNothingIsSentWhileIdle) {
    auto& c = *controller_;
    c.sendCLICommand(DidadivuDiagnostics::HostCommands::SetVirtualDisplays{4});
    EXPECT_EQ(sink_->lines.back(), QByteArray(R"({"command":"setVirtualDisplays","count":4})"
                                              "\n"));
    // 9007199254740993 is 2^53 + 1. Written through a double it would come out as
    // 9007199254740992, so the exact digits below show that the number stays an integer all the
    // way.
    c.sendCLICommand(DidadivuDiagnostics::HostCommands::SetVideoConfig{"h264", 1, 2, 3, 9007199254740993LL});
    EXPECT_EQ(
        sink_->lines.back(),
        QByteArray(
            R"({"bitrateBps":9007199254740993,"codec":"h264","command":"setVideoConfig","fps":3,"height":2,"width":1})"
            "\n"));
    // Counted before the stop, so that anything the stop or the later commands wrote would show as
    // a difference.
    const auto sent = sink_->lines.size();
    c.stopListening();
    c.sendCLICommand(DidadivuDiagnostics::HostCommands::ReloadCertificate{});
    c.sendVideoConfigToCLI();
    c.sendCLICommand(DidadivuDiagnostics::HostCommands::SetVirtualDisplays{1});
    // All three calls return quietly without writing, so callers need no listening check of their
    // own.
    EXPECT_EQ(sink_->lines.size(), sent);
}

}  // namespace

#include "fakes/FakeDisplaySource.h"
#include "fakes/FakePrivacyShield.h"

namespace {

// The application's own private session over a fake shield and input source.
class HostEventDispatchWithPrivateSession : public HostEventDispatch {
protected:
    HostController::Options privateSessionOptions() {
        auto o = options();
        // Null selects the application's own private session, which needs the shield and the input
        // source given below.
        o.parts.privateSession = nullptr;
        o.parts.privacyShield = std::make_shared<Fakes::FakePrivacyShield>();
        // A factory, because the monitor asks for its source when it needs one. Until then input_
        // is null, and a further call would point it at the newer source. The lambda captures the
        // fixture, which outlives the controllers in these tests.
        o.parts.localInputSource = [this] {
            auto source = std::make_unique<Fakes::FakeRawInputEventSource>();
            // The plain pointer is taken before the return hands ownership to the monitor.
            input_ = source.get();
            return source;
        };
        return o;
    }
    // The count of displays the private session of a new client asks for.
    std::int64_t requestedDisplayCount(HostController& c) {
        // Plays a whole session, from connect through the privacy request to disconnect, so the
        // next call starts without a client and the result does not depend on earlier calls. The
        // sink is cleared first to leave only this session's commands.
        sink_->lines.clear();
        c.parseCLILogLine(R"({"event":"didadivu_real_msquic_connection_accepted","device_name":"Pad"})");
        c.parseCLILogLine(R"({"event":"didadivu_privacy_mode_requested","enabled":true})");
        c.parseCLILogLine(R"({"event":"didadivu_client_disconnected","reason":"client_quit"})");
        for (const QByteArray& line : sink_->lines) {
            const auto command = DidadivuDiagnostics::HostCommands::parse(line.toStdString());
            if (const auto* displays =
                    command ? std::get_if<DidadivuDiagnostics::HostCommands::SetVirtualDisplays>(&*command) : nullptr) {
                // The first such command is the request for the new session; later ones in the
                // same run are not considered.
                return displays->count;
            }
        }
        // Outside the valid range of counts, so a session that asked for no displays fails the
        // comparison.
        return -1;
    }
    Fakes::FakeRawInputEventSource* input_ = nullptr;  // owned by the controller's monitor
};

TEST_F(HostEventDispatchWithPrivateSession, DisplayCountForAPrivateSessionStaysWithinOneToFour) {
    auto displays = std::make_shared<Fakes::FakeDisplaySource>();
    auto o = privateSessionOptions();
    o.displaySource = displays;
    HostController c(o);
    listen(c);
    // With no display found the count is still 1, since a session without a display would have
    // nothing to show.
    EXPECT_EQ(requestedDisplayCount(c), 1);  // none readable
    std::vector<Platform::DisplayInfo> list;
    for (std::uint32_t id = 1; id <= 6; ++id) list.push_back(Fakes::fakeDisplay(id, {0, 0, 10, 10}));
    displays->setDisplays(list);
    EXPECT_EQ(c.activeDisplayIDs(), (QList<std::uint32_t>{1, 2, 3, 4, 5, 6}));
    // Six displays are capped at four.
    EXPECT_EQ(requestedDisplayCount(c), 4);
    c.parseCLILogLine(R"({"event":"didadivu_virtual_displays_changed","display_ids":"4,5,6"})");
    // Displays 4, 5 and 6 are now the host's virtual ones and do not count: 6 minus 3 leaves the
    // real 1, 2 and 3. Otherwise each session would ask for more because of the one before.
    EXPECT_EQ(requestedDisplayCount(c), 3);
}

TEST_F(HostEventDispatchWithPrivateSession, LocalInputFromAnotherThreadReachesTheMainThread) {
    // Replaces the fixture's controller. The reference below is taken after this line, because the
    // assignment destroys the old object.
    controller_ = std::make_unique<HostController>(privateSessionOptions());
    auto& c = *controller_;
    listen(c);
    c.clearLog();
    // A shielded private session arms the local-input monitor.
    c.parseCLILogLine(R"({"event":"didadivu_real_msquic_connection_accepted","device_name":"Pad"})");
    c.parseCLILogLine(R"({"event":"didadivu_privacy_mode_requested","enabled":true})");
    c.parseCLILogLine(R"({"event":"didadivu_virtual_displays_changed","display_ids":"7"})");
    // The factory has run, so the monitor was created. Asserted because the pointer is used next.
    ASSERT_NE(input_, nullptr);
    ASSERT_TRUE(input_->isStarted());
    // Drops the commands from setting up the session, so the first line below can only come from
    // the key press.
    sink_->lines.clear();
    // Joined at once, so the delivery is complete before the next check. An empty sink then means
    // that the event was queued for the main thread, not handled on this one.
    std::thread([source = input_] {
        deliver(*source, {Platform::RawInputEvent::Kind::keyPress, 38, 7, false});
    }).join();
    EXPECT_TRUE(sink_->lines.isEmpty());
    ASSERT_TRUE(waitUntil([&] { return !sink_->lines.isEmpty(); }));
    EXPECT_EQ(sink_->lines[0], QByteArray(R"({"command":"disconnectClient","reason":"host_local_input"})"
                                          "\n"));
    EXPECT_TRUE(newMessages().contains(
        QString::fromUtf8("Local physical input detected during remote session \u2014 disconnecting client")));
    // Gone controller: an event still on its way does nothing.
    c.parseCLILogLine(R"({"event":"didadivu_client_disconnected","reason":"host_local_input"})");
    c.parseCLILogLine(R"({"event":"didadivu_real_msquic_connection_accepted","device_name":"Pad"})");
    c.parseCLILogLine(R"({"event":"didadivu_privacy_mode_requested","enabled":true})");
    c.parseCLILogLine(R"({"event":"didadivu_virtual_displays_changed","display_ids":"7"})");
    // Armed a second time: the end of the first session did not leave the monitor unusable for the
    // next.
    ASSERT_TRUE(input_->isStarted());
    sink_->lines.clear();
    std::thread([source = input_] {
        deliver(*source, {Platform::RawInputEvent::Kind::keyPress, 38, 7, false});
    }).join();
    // Destroyed while the second key press is still queued. Up to here the main thread has had no
    // chance to handle it; c refers to a dead object from now on.
    controller_.reset();
    // Gives the leftover event its chance to run. A callback that held the controller without
    // checking would touch freed memory here.
    QCoreApplication::processEvents();
    EXPECT_TRUE(sink_->lines.isEmpty());
}

TEST_F(HostEventDispatch, BatchedLinesKeepTheirArrivalTime) {
    controller_->parseCLILogLine(R"({"event":"didadivu_real_msquic_control_received","count":"1"})");
    const QDateTime arrival = now_;
    // Moves the fixture's clock between arrival and flush; with both at the same time the test
    // could not tell them apart.
    now_ = now_.addSecs(5);
    controller_->flushLog();
    // The entry carries the time the line came in, not the flush five seconds later, so batching
    // does not distort the log.
    EXPECT_EQ(controller_->logs().back().timestamp, arrival);
}

}  // namespace
