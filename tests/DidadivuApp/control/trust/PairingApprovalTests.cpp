/*
 * Replays scripted pairing conversations against a PairingApproval wired to a TrustStore, and
 * checks the commands, log lines, remembered devices and pending request they leave behind. Host
 * events go in as JSON objects, user answers as direct calls, and time through a timer moved by
 * hand, so a wait of 30 s costs no real time. One table drives the main sequences; further tests
 * cover the signals, how request fields are read, and what is logged when a result ends the
 * pending request. The last test runs the Qt timer on a real event loop.
 */
#include "DidadivuApp/control/trust/DeviceDisplayName.h"
#include "DidadivuApp/control/trust/PairingApproval.h"
#include "DidadivuApp/control/trust/TrustStore.h"
#include "DidadivuDiagnostics/HostCommands.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QTemporaryDir>

// Readable failure messages.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {

using namespace std::chrono_literals;
namespace HostCommands = DidadivuDiagnostics::HostCommands;
using DidadivuApp::Diagnostics::LogLevel;
using DidadivuApp::Diagnostics::rawValue;
using DidadivuApp::Trust::PairingApproval;
using DidadivuApp::Trust::PairingRequest;
using DidadivuApp::Trust::TrustStore;

// A timer moved by hand: advance() fires it once its duration has passed.
class FakeTimer final : public DidadivuApp::Trust::PairingTimer {
public:
    // Shared state, because the timer object itself is handed over to PairingApproval and the test
    // still has to move its clock. The deadline is an absolute point on that clock, and empty
    // while the timer is idle.
    struct State {
        std::chrono::milliseconds now{0};
        std::optional<std::chrono::milliseconds> deadline;
        std::function<void()> fired;
    };
    explicit FakeTimer(std::shared_ptr<State> state) : state_(std::move(state)) {}
    void start(std::chrono::milliseconds duration, std::function<void()> fired) override {
        // Starting again overwrites both deadline and callback, so only the latest start can fire.
        // A start at 20 s for 30 s sets the deadline to 50 s.
        state_->deadline = state_->now + duration;
        state_->fired = std::move(fired);
    }
    void stop() override {
        state_->deadline.reset();
        state_->fired = nullptr;
    }
    // The deadline itself counts as reached: with 30 s set, 29999 ms does nothing and 1 ms more
    // fires. One call fires at most once, however far it jumps.
    static void advance(State& state, std::chrono::milliseconds by) {
        state.now += by;
        if (state.deadline && state.now >= *state.deadline) {
            // The callback is moved out and the state cleared before it runs. It may then start or
            // stop this timer without destroying itself while running, or having its new deadline
            // wiped afterwards.
            auto fired = std::move(state.fired);
            state.deadline.reset();
            state.fired = nullptr;
            if (fired) fired();
        }
    }

private:
    std::shared_ptr<State> state_;
};

const QString fp1 = QStringLiteral("AA:BB:CC:DD");
const QString fp2 = QStringLiteral("11:22:33:44");

// Text that does not parse as a JSON object gives an empty object, not an error, so a typo in a
// test shows up as missing fields.
QJsonObject json(const char* text) { return QJsonDocument::fromJson(QByteArray(text)).object(); }

QJsonObject request(const QString& id, const QString& name, const QString& fingerprint) {
    return QJsonObject{
        {"event", "didadivu_pairing_request"}, {"requestId", id}, {"deviceName", name}, {"fingerprint", fingerprint}};
}

// The approved value is a QJsonValue so that a row can send a string such as "true" or "yes" in
// place of a bool.
QJsonObject result(const QString& name, const QJsonValue& approved, const QString& reason,
                   std::optional<QString> requestId = std::nullopt, std::optional<QString> fingerprint = std::nullopt) {
    QJsonObject event{
        {"event", "didadivu_pairing_result"}, {"deviceName", name}, {"approved", approved}, {"reason", reason}};
    // An absent id or fingerprint is left out of the object altogether, which is different from
    // sending it empty.
    if (requestId) event.insert("requestId", *requestId);
    if (fingerprint) event.insert("fingerprint", *fingerprint);
    return event;
}

// The object matters only to an event step and the duration only to a wait step; the other kinds
// carry neither.
struct Step {
    enum Kind { event, wait, approve, reject, dismiss } kind;
    QJsonObject object{};
    std::chrono::milliseconds duration{0};
};
Step on(QJsonObject object) { return {Step::event, std::move(object)}; }
Step wait(std::chrono::milliseconds duration) { return {Step::wait, {}, duration}; }
const Step approve{Step::approve};
const Step reject{Step::reject};
const Step dismiss{Step::dismiss};

// The lists are compared whole and in order, so an extra command or log line fails a row just as a
// missing one does.
struct Case {
    const char* label;
    std::vector<Step> steps;
    QStringList commands;  // compact JSON of each command written
    QStringList log;       // "LEVEL message"
    QStringList trusted;   // "name|fingerprint" of the trust store, in order
    QString pendingId;     // empty: none
};

// A pairing approval over a real trust store in a temporary folder, a fake
// timer, and the commands and log lines it produced.
class Harness {
public:
    // The callbacks capture this, so a Harness has to stay where it was built.
    Harness() {
        TrustStore::Environment environment;
        environment.output = [](const QString&) {};
        // The store must exist first, since PairingApproval is given a plain pointer to it and
        // does not own it. Being declared earlier, the store is also destroyed later.
        store_ = std::make_unique<TrustStore>(
            std::filesystem::path(folder_.filePath("trusted_devices.json").toStdString()), nullptr, environment);
        approval_ = std::make_unique<PairingApproval>(
            store_.get(),
            [this](const HostCommands::Command& c) { commands_.append(QString::fromStdString(HostCommands::line(c))); },
            [this](LogLevel level, const QString& m) { log_.append(rawValue(level) + " " + m); },
            std::make_unique<FakeTimer>(timer_));
    }

    void run(const Step& step) {
        switch (step.kind) {
        case Step::event:
            // The event name picks the handler, and any other name goes to the result handler.
            if (step.object.value("event") == "didadivu_pairing_request") {
                approval_->handleRequestEvent(step.object);
            } else {
                approval_->handleResultEvent(step.object);
            }
            break;
        case Step::wait: FakeTimer::advance(*timer_, step.duration); break;
        case Step::approve: approval_->respond(true); break;
        case Step::reject: approval_->respond(false); break;
        // Dismissing is not rejecting: it drops the pending request without writing a command to
        // the host.
        case Step::dismiss: approval_->cancelPending(); break;
        }
    }
    QStringList trusted() const {
        QStringList list;
        for (const auto& d : store_->devices()) list.append(d.name + "|" + d.fingerprint);
        return list;
    }

    // Declared first so that the folder is there before the store gets its path and is removed
    // only after the store is gone.
    QTemporaryDir folder_;
    std::shared_ptr<FakeTimer::State> timer_ = std::make_shared<FakeTimer::State>();
    std::unique_ptr<TrustStore> store_;
    std::unique_ptr<PairingApproval> approval_;
    QStringList commands_;
    QStringList log_;
};

// The tail of the log line for each accepted request; the 30 s in it is the same limit the timer
// rows exercise.
const QString requested = QStringLiteral(" — awaiting user decision (30s)");

// The user's approval alone stores nothing. A device is remembered once an approving result
// follows that carries the request's id and its fingerprint; without the id nothing is stored, and
// with another fingerprint a warning is logged as well.
TEST(PairingApproval, Sequences) {
    // In the replacing row R1 would expire at 30 s, but R2 arrives at 20 s and moves the deadline
    // to 50 s, so the answer at 35 s still goes out, with R2's id. A time-out writes no command,
    // and an approval after it does nothing because no request is pending. A result leaves the
    // pending request alone when its name or its id belongs to another. As approved values, true
    // and "true" count, while "yes" does not.
    const std::vector<Case> cases = {
        {"approve",
         {on(request("R1", "Pixel", fp1)), wait(5s), approve, on(result("Pixel", true, "approved", "R1", fp1))},
         {R"({"approve":true,"command":"pairingRespond","requestId":"R1"})"},
         {"INFO Pairing request from Pixel" + requested, "INFO Pairing approved by user: Pixel",
          "OK Pairing approved: Pixel (approved)"},
         {"Pixel|" + fp1},
         ""},
        {"reject",
         {on(request("R1", "Pixel", fp1)), reject, on(result("Pixel", false, "rejected", "R1", fp1))},
         {R"({"approve":false,"command":"pairingRespond","requestId":"R1"})"},
         {"INFO Pairing request from Pixel" + requested, "INFO Pairing rejected by user: Pixel",
          "WARN Pairing not approved: Pixel reason=rejected"},
         {},
         ""},
        {"answer after 29 s",
         {on(request("R1", "Pixel", fp1)), wait(29s), approve, wait(5s)},
         {R"({"approve":true,"command":"pairingRespond","requestId":"R1"})"},
         {"INFO Pairing request from Pixel" + requested, "INFO Pairing approved by user: Pixel"},
         {},
         ""},
        {"no answer for 30 s",
         {on(request("R1", "Pixel", fp1)), wait(29999ms), wait(1ms), approve},
         {},
         {"INFO Pairing request from Pixel" + requested, "WARN Pairing request from Pixel timed out"},
         {},
         ""},
        {"a replacing request",
         {on(request("R1", "Pixel", fp1)), wait(20s), on(request("R2", "Tablet", fp2)), wait(15s), approve,
          on(result("Tablet", true, "approved", "R2", fp2))},
         {R"({"approve":true,"command":"pairingRespond","requestId":"R2"})"},
         {"INFO Pairing request from Pixel" + requested, "INFO Pairing request from Tablet" + requested,
          "INFO Pairing approved by user: Tablet", "OK Pairing approved: Tablet (approved)"},
         {"Tablet|" + fp2},
         ""},
        {"a result for another name",
         {on(request("R1", "Pixel", fp1)), on(result("Other", true, "trusted")), on(result("Other", false, "blocked"))},
         {},
         {"INFO Pairing request from Pixel" + requested, "OK Pairing approved: Other (trusted)",
          "WARN Pairing not approved: Other reason=blocked"},
         {},
         "R1"},
        {"rejected, then trusted under the same name",
         {on(request("R1", "Pixel", fp1)), reject, on(result("Pixel", false, "rejected", "R1", fp1)),
          on(result("Pixel", true, "trusted", std::nullopt, fp2))},
         {R"({"approve":false,"command":"pairingRespond","requestId":"R1"})"},
         {"INFO Pairing request from Pixel" + requested, "INFO Pairing rejected by user: Pixel",
          "WARN Pairing not approved: Pixel reason=rejected", "OK Pairing approved: Pixel (trusted)"},
         {},
         ""},
        {"approved by the user, a result without its request adds nothing",
         {on(request("R1", "Pixel", fp1)), approve, on(result("Pixel", true, "approved"))},
         {R"({"approve":true,"command":"pairingRespond","requestId":"R1"})"},
         {"INFO Pairing request from Pixel" + requested, "INFO Pairing approved by user: Pixel",
          "OK Pairing approved: Pixel (approved)"},
         {},
         ""},
        {"a result presenting another certificate adds nothing",
         {on(request("R1", "Pixel", fp1)), approve, on(result("Pixel", true, "approved", "R1", fp2))},
         {R"({"approve":true,"command":"pairingRespond","requestId":"R1"})"},
         {"INFO Pairing request from Pixel" + requested, "INFO Pairing approved by user: Pixel",
          "WARN Pairing approved without the requested certificate — not remembered: Pixel",
          "OK Pairing approved: Pixel (approved)"},
         {},
         ""},
        {"the same name with a new certificate: the approved one is stored, in the host's form",
         {on(request("R1", "Pixel", fp1)), on(request("R2", "Pixel", fp2)), approve,
          on(result("Pixel", "true", "approved", "R2", fp2.toLower()))},
         {R"({"approve":true,"command":"pairingRespond","requestId":"R2"})"},
         {"INFO Pairing request from Pixel" + requested, "INFO Pairing request from Pixel" + requested,
          "INFO Pairing approved by user: Pixel", "OK Pairing approved: Pixel (approved)"},
         {"Pixel|" + fp2.toLower()},
         ""},
        {"a late result of a replaced request leaves the newer one",
         {on(request("R1", "Pixel", fp1)), on(request("R2", "Pixel", fp1)),
          on(result("Pixel", "yes", "timeout", "R1", fp1))},
         {},
         {"INFO Pairing request from Pixel" + requested, "INFO Pairing request from Pixel" + requested,
          "WARN Pairing not approved: Pixel reason=timeout"},
         {},
         "R2"},
        {"a request without a fingerprint leaves the pending one",
         {on(request("R1", "Pixel", fp1)),
          on(json(R"({"event":"didadivu_pairing_request","requestId":"R2","deviceName":"X"})")), wait(29s)},
         {},
         {"INFO Pairing request from Pixel" + requested, "WARN Pairing request event missing fields — ignored"},
         {},
         "R1"},
        {"dismissed: no answer, no time-out, nothing remembered",
         {on(request("R1", "Pixel", fp1)), dismiss, wait(40s), approve,
          on(result("Pixel", false, "timeout", "R1", fp1))},
         {},
         {"INFO Pairing request from Pixel" + requested, "WARN Pairing not approved: Pixel reason=timeout"},
         {},
         ""},
        {"a result without fields",
         {on(json(R"({"event":"didadivu_pairing_result"})"))},
         {},
         {"WARN Pairing not approved: Unknown device reason=unknown"},
         {},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A new Harness for each row starts with its own empty folder, a clock at zero and empty
        // lists, so rows cannot affect one another.
        Harness h;
        for (const auto& step : c.steps) h.run(step);
        EXPECT_EQ(h.commands_, c.commands);
        EXPECT_EQ(h.log_, c.log);
        EXPECT_EQ(h.trusted(), c.trusted);
        // With no request pending this compares a null QString, which Qt treats as equal to the
        // row's empty one.
        EXPECT_EQ(h.approval_->pendingRequest() ? h.approval_->pendingRequest()->id : QString(), c.pendingId);
    }
}

// Two requests arrive without an answer between them, so the second replaces the first, and
// attention must still be asked for both.
TEST(PairingApproval, EveryRequestAsksForAttentionAndNamesAreShownSafely) {
    Harness h;
    auto& approval_ = h.approval_;
    auto& log_ = h.log_;
    std::vector<PairingRequest> asked;
    int changes = 0;
    QObject::connect(approval_.get(), &PairingApproval::attentionNeeded,
                     [&](const PairingRequest& r) { asked.push_back(r); });
    QObject::connect(approval_.get(), &PairingApproval::pendingRequestChanged, [&] { ++changes; });
    // Direction controls, a line break and about a million letters, to show that the raw name is
    // kept in the request while the log gets the shortened form.
    const QString hostile = QStringLiteral("Bank\u202E\u2066 approved\nPress Approve") + QString(1 << 20, QChar(u'z'));
    approval_->handleRequestEvent(request("R1", hostile, fp1));
    approval_->handleRequestEvent(request("R2", "Tablet", fp2));
    // Stops here on a wrong count, since the elements are indexed below.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].deviceName, hostile) << "kept as given, to match the host's result";
    EXPECT_EQ(asked[0].fingerprint, fp1);
    const QString shown = DidadivuApp::Trust::displaySafeDeviceName(asked[0].deviceName);
    // The line break is removed without a space in its place, hence "approvedPress".
    EXPECT_TRUE(shown.startsWith("Bank approvedPress Approvezz")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
    EXPECT_LE(shown.size(), 256);
    EXPECT_EQ(log_[0], "INFO Pairing request from " + shown + requested);
    approval_->respond(false);
    // One change for R1 arriving, one for R2 taking its place and one for the answer clearing it.
    // A replacement counts once, not as a removal and an addition.
    EXPECT_EQ(changes, 3);
    EXPECT_FALSE(approval_->pendingRequest());
}

TEST(PairingApproval, OnlyABareTrueMarksTheFingerprintVerifiedAndTheAddressIsKept) {
    struct Field {
        const char* json;  // the two fields as the request line carries them
        bool verified;
        QString address;
    };
    // Unlike the approved field of a result, the string "true" does not count here, and neither
    // does 1. A null or absent address becomes an empty string. The "other" row carries neither
    // field, but supplies the member that the comma before it requires.
    const QList<Field> fields{
        {R"("fingerprintVerified":true,"remoteAddress":"192.0.2.5:50123")", true, "192.0.2.5:50123"},
        {R"("fingerprintVerified":false,"remoteAddress":"[2001:db8::1]:50123")", false, "[2001:db8::1]:50123"},
        {R"("fingerprintVerified":"true")", false, ""},
        {R"("fingerprintVerified":1)", false, ""},
        {R"("fingerprintVerified":null,"remoteAddress":null)", false, ""},
        {R"("other":0)", false, ""},
    };
    for (const auto& f : fields) {
        SCOPED_TRACE(f.json);
        Harness h;
        // The fixed part ends in a comma, so the row's fields and a closing brace complete the
        // object.
        h.approval_->handleRequestEvent(json(
            (QByteArray(
                 R"({"event":"didadivu_pairing_request","requestId":"R1","deviceName":"Pad","fingerprint":"AB",)") +
             f.json + "}")
                .constData()));
        ASSERT_TRUE(h.approval_->pendingRequest());
        // Compares the whole request, so the id, name and fingerprint are checked along with the
        // two fields under test.
        EXPECT_EQ(*h.approval_->pendingRequest(), (PairingRequest{"R1", "Pad", "AB", f.verified, f.address}));
    }
}

TEST(PairingApproval, AResultThatEndsTheShownRequestSaysWhy) {
    // The first three reasons have wording of their own, and "blocked" shows the general form,
    // which quotes the reason in brackets.
    const QList<std::pair<QString, QString>> reasons{
        {"replaced", "its connection was replaced"},
        {"closed", "its connection closed"},
        {"timeout", "the host stopped waiting (timeout)"},
        {"blocked", "the host decided (blocked)"},
    };
    for (const auto& [reason, why] : reasons) {
        SCOPED_TRACE(reason.toStdString());
        Harness h;
        h.run(on(request("R1", "Pixel", fp1)));
        // No fingerprint is sent: the matching id is enough to end the request, and the cause is
        // logged as a second line after the usual warning.
        h.run(on(result("Pixel", false, reason, "R1")));
        EXPECT_FALSE(h.approval_->pendingRequest());
        EXPECT_EQ(h.log_, QStringList({"INFO Pairing request from Pixel" + requested,
                                       "WARN Pairing not approved: Pixel reason=" + reason,
                                       "INFO Pairing request from Pixel closed: " + why}));
        // A result without a request under the same name (another connection
        // the host refused without asking) leaves the shown request alone.
        h.log_.clear();
        // The same Harness goes on with a new request under the same name, so only the missing id
        // tells the next two results apart from its own.
        h.run(on(request("R2", "Pixel", fp1)));
        h.run(on(result("Pixel", false, "cooldown")));
        h.run(on(result("Pixel", true, "trusted", std::nullopt, fp2)));
        ASSERT_TRUE(h.approval_->pendingRequest());
        EXPECT_EQ(h.approval_->pendingRequest()->id, "R2");
        EXPECT_EQ(h.log_, QStringList({"INFO Pairing request from Pixel" + requested,
                                       "WARN Pairing not approved: Pixel reason=cooldown",
                                       "OK Pairing approved: Pixel (trusted)"}));
        // Clears R2 so that nothing is pending when the late result for R1 arrives; only the plain
        // warning is then expected.
        h.run(dismiss);
        // A result for a request no longer shown adds no such line.
        h.log_.clear();
        h.run(on(result("Pixel", false, reason, "R1")));
        EXPECT_EQ(h.log_, QStringList({"WARN Pairing not approved: Pixel reason=" + reason}));
    }
}

// Qt timers fire from the event loop, so a QCoreApplication must exist and the test has to process
// events itself.
TEST(PairingTimer, QtTimerFiresOnceAndNotAfterStop) {
    DidadivuApp::Trust::QtPairingTimer timer;
    int fired = 0;
    timer.start(1ms, [&] { ++fired; });
    // The 5 s bound makes a timer that never fires fail the check below instead of hanging the
    // test.
    QElapsedTimer waited;
    waited.start();
    while (fired == 0 && waited.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(fired, 1);
    // Started and stopped before any events are processed, so the callback has had no chance to
    // run in between.
    timer.start(1ms, [&] { ++fired; });
    timer.stop();
    QElapsedTimer elapsed;
    // Waits 50 ms, far longer than the 1 ms set, so that a timer still running after stop would
    // show up in the count.
    elapsed.start();
    while (elapsed.elapsed() < 50) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(fired, 1);
}

}  // namespace
