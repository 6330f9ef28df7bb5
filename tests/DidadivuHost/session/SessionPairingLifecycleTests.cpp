/*
 * Plays whole connection histories against a session: make() builds one with a chosen gate and
 * connects a client, messages go in for the current or for an explicitly named connection
 * generation, and the outcome is read from the transport, the log lines and the fake power
 * control. A pairing request may block its thread until the user answers, so such requests run on
 * a second thread. Timeouts and delays follow a clock moved by hand, while real waits just bound
 * how long a test may take. Records outlive a rebuilt session, so loops compare against counts
 * taken beforehand.
 */
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "SessionTestSupport.h"
#include "fakes/FakePowerControl.h"
#include "support/Eventually.h"

// The session's wiring of pairing and admission, the connection lifecycle
// with display power, PING, the clipboard requests, HOST_WAKE and the
// statistics line, over fakes.

namespace {

using namespace HostTests;
using T = ControlMessageType;
using namespace std::chrono_literals;

const Support::Uuid requestA = *Support::Uuid::parse("AAAAAAAA-0000-4000-8000-000000000001");
const Support::Uuid deviceA = *Support::Uuid::parse("DDDDDDDD-0000-4000-8000-000000000001");
// Two different fingerprints: fpA is the one the fake certificate presents unless a test changes
// it, fpB plays another device or another PIN.
const std::string fpA =
    "BA:78:16:BF:8F:01:CF:EA:41:41:40:DE:5D:AE:22:23:B0:03:61:A3:96:17:7A:9C:B4:10:FF:61:F2:00:15:AD";
const std::string fpB =
    "11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00";

using TestSupport::eventually;

// The fingerprint in the message is just what the client claims. The one that counts comes from
// the certificate set with present(), and several tests make the two differ.
ControlMessage pairingRequest(const std::string& claimed) {
    return message(T::pairingRequest,
                   {.deviceName = std::string("Pixel"), .deviceID = deviceA, .publicKeyFingerprint = claimed});
}

// How a client gets in: with neither option it is served without pairing, with approval an unknown
// device is put before the user, and with a PIN the presented fingerprint must equal it.
struct GateOptions {
    bool requireApproval = false;
    std::optional<std::string> pin;
};
const GateOptions ungated{false, std::nullopt};
const GateOptions approval{true, std::nullopt};
GateOptions pinned(const std::string& pin) { return {false, pin}; }

// A session with a fake power control, a presented certificate set by the
// test and a recorded host-initiated disconnect.
class SessionLifecycleTest : public SessionFixture {
protected:
    void SetUp() override {
        // The random name keeps runs from sharing a trust file. The file itself is not created
        // here; a test that needs known devices writes it.
        trustFile = std::filesystem::temp_directory_path() / ("didadivu-trust-" + Support::Uuid::random().string());
        make(ungated);
    }
    void TearDown() override {
        // A request still waiting for the user is ended before the session is destroyed, and the
        // trust file goes last because the session works with its path.
        if (session) session->pairing().cancelPendingRequests();
        session.reset();
        std::filesystem::remove(trustFile);
    }

    // Replaces the session and leaves a client connected to it. The list of served connections
    // starts again, but the log lines, the recorded disconnects and the certificate reads carry on
    // from earlier sessions. The old session is destroyed first, so two never share the fakes.
    void make(GateOptions gate) {
        session.reset();
        served.clear();
        session = std::make_unique<DidadivuHost::Session::CLIStreamingSession>(
            DidadivuHost::Session::CLIStreamingSession::Dependencies{
                .server = transport,
                .verboseState = verbose,
                .printer = printer,
                .requirePairingApproval = gate.requireApproval,
                .expectedPin = gate.pin,
                .trustStoreURL = trustFile,
                .virtualDisplayIDsProvider = {},
                .displaySource = displays,
                .media = media.media(),
                .clipboard = clipboard,
                .clock = clock,
                .powerControl = fakePower,
                .presentedCertificateFingerprint = [this](std::uint64_t generation) -> std::optional<std::string> {
                    // The session may call these hooks from different threads, so what they read
                    // and record is guarded by presentedMutex. Tests take the same lock when they
                    // read the lists while a session is alive.
                    std::lock_guard lock(presentedMutex);
                    presentedAskedFor.push_back(generation);
                    return presented;
                },
                .disconnectClient =
                    [this](const std::string& reason, std::uint64_t generation) {
                        std::lock_guard lock(presentedMutex);
                        hostDisconnects.push_back(reason);
                        hostDisconnectGenerations.push_back(generation);
                    },
                .serveConnection =
                    [this](std::uint64_t generation) {
                        std::lock_guard lock(presentedMutex);
                        served.push_back(generation);
                    },
                .outstandingDatagramCount = [] { return std::int64_t{3}; },
                .pairingResponseTimeout = 30s,
            });
        connect();
    }
    void connect() { connectNewClient(); }
    // Affects certificate reads from now on, so it has to be called before the request that should
    // see the new value.
    void present(std::optional<std::string> fingerprint) {
        std::lock_guard lock(presentedMutex);
        presented = std::move(fingerprint);
    }

    // Runs a PAIRING_REQUEST on its own thread (it may wait for the user).
    std::future<void> sendPairingRequest(const std::string& claimed) {
        // The launch policy forces a real thread; a deferred call would not run until someone
        // waited on it. Callers must keep the future, because the destructor of a future from
        // std::async blocks until the call has ended.
        return std::async(std::launch::async, [this, claimed] { handle(pairingRequest(claimed)); });
    }
    // Returns the id of the latest request line. If an earlier request was already logged, that
    // line satisfies the wait at once, so a test with a second request first waits for the number
    // of lines to grow.
    std::string waitForRequestLine() {
        std::string id;
        const bool asked = eventually([&] {
            auto requests = lines.named("didadivu_pairing_request");
            if (requests.empty()) return false;
            id = requests.back().value("requestId", "");
            return true;
        });
        EXPECT_TRUE(asked);
        if (!asked) session->pairing().cancelPendingRequests();  // never hang the test
        return id;
    }
    // Keeps pairing answers and drops everything else, so monitor lists or configurations sent
    // around them do not disturb the comparison. A rejection carries its reason, an acceptance
    // does not.
    std::vector<std::string> sentTexts() {
        std::vector<std::string> texts;
        for (const auto& m : transport.control()) {
            if (m.type() == T::pairingResponse) texts.push_back("PAIRING_RESPONSE");
            if (m.type() == T::pairingReject) texts.push_back("PAIRING_REJECT " + m.reason().value_or(""));
        }
        return texts;
    }
    // Moving the clock makes timers due, but their work runs on the session's queues. Waiting for
    // idle lets the caller check the result right away.
    void advance(Support::Clock::Duration d) {
        clock->advance(d);
        session->waitUntilIdle();
    }

    // Shared with the session, so the counts go on across make() and stay readable after a session
    // is gone.
    std::shared_ptr<Fakes::FakePowerControl> fakePower = std::make_shared<Fakes::FakePowerControl>();
    std::filesystem::path trustFile;
    std::mutex presentedMutex;
    std::optional<std::string> presented = fpA;
    std::vector<std::uint64_t> presentedAskedFor;  // the connections whose certificate was read
    std::vector<std::string> hostDisconnects;
    std::vector<std::uint64_t> hostDisconnectGenerations;
    std::vector<std::uint64_t> served;

    // Empty hooks: filled from the fake power control.
    DidadivuHost::Session::DisconnectPowerActions::Hooks power() override { return {}; }
};

// ---- admission gate and pairing ----

TEST_F(SessionLifecycleTest, GatedConnectionDoesNothingButPairAndPingUntilTheUserApproves) {
    make(approval);
    clipboard->copy("host text");
    const auto ping = message(T::ping, {.sequence = std::uint64_t{1}});
    // This message is well formed, with five bytes declared for "typed". The same object is
    // handled again after the approval and then takes effect, which shows that the gate stopped it
    // and not its content.
    const auto set =
        message(T::clipboardSet,
                {.requestID = requestA, .clipboardText = std::string("typed"), .clipboardByteCount = std::uint32_t{5}});
    const auto start = message(T::startVideo, {.sessionID = Support::Uuid::random()});
    const auto list = message(T::fileListRequest, {.requestID = requestA, .directoryPath = std::string("/")});
    const auto get = message(T::clipboardGet, {.requestID = requestA});

    for (const auto& m : {start, set, list, get}) handle(m);
    handle(ping);
    // Of five messages only the ping left a trace. The others are dropped without an error message
    // to the client.
    EXPECT_EQ(transport.controlTypes(), std::vector<T>{T::pong});
    EXPECT_EQ(clipboard->readText(), "host text");
    EXPECT_FALSE(session->shouldInjectInput(session->connection().generation()));
    EXPECT_EQ(media.startsSoFar(), 0);

    auto pairing = sendPairingRequest(fpA);
    const std::string id = waitForRequestLine();
    EXPECT_EQ(lines.named("didadivu_pairing_request").back().value("fingerprint", ""), fpA);
    // An answer with an unknown id is logged as ignored and leaves the real request waiting, so
    // the approval that follows still counts.
    session->pairing().respondToPairing("not-waiting", true);
    EXPECT_EQ(lines.named("didadivu_pairing_response_ignored").size(), 1u);
    session->pairing().respondToPairing(id, true);
    // Waits until the handler has returned, so the admission and the messages that come with it
    // are complete before they are checked.
    pairing.get();

    EXPECT_TRUE(session->connection().admitted());
    EXPECT_TRUE(session->shouldInjectInput(session->connection().generation()));
    EXPECT_EQ(sentTexts(), std::vector<std::string>{"PAIRING_RESPONSE"});
    const auto types = transport.controlTypes();
    // The monitor list is sent as part of letting the client in; before the approval the pong was
    // the one message it had received.
    EXPECT_NE(std::find(types.begin(), types.end(), T::monitorList), types.end());
    const auto result = lines.named("didadivu_pairing_result");
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0].value("reason", ""), "approved");

    handle(set);
    EXPECT_EQ(clipboard->readText(), "typed");
    handle(start);
    EXPECT_TRUE(eventually([&] { return media.startsSoFar() > 0; }));
    session->stop(true);
}

TEST_F(SessionLifecycleTest, PairingOutcomesFollowThePresentedCertificate) {
    struct Case {
        const char* name;
        GateOptions gate;
        std::optional<std::string> presented;
        std::string claimed;
        std::optional<bool> userDecision;  // none: the wait times out
        std::vector<std::string> sent;
        bool admitted;
    };
    // The PIN is compared with the presented certificate and not with the claim. In the third case
    // the PIN and the claim are both fpB but the certificate is fpA, so the client is refused.
    // Without a certificate a PIN can't match, whereas approval can still be given by the user.
    const std::vector<Case> cases = {
        {"pin matches the presented certificate", pinned(fpA), fpA, fpA, {}, {"PAIRING_RESPONSE"}, true},
        {"pin differs", pinned(fpB), fpA, fpA, {}, {"PAIRING_REJECT PIN mismatch"}, false},
        {"claim differs from the presented certificate",
         pinned(fpB),
         fpA,
         fpB,
         {},
         {"PAIRING_REJECT PIN mismatch"},
         false},
        {"no certificate with a pin", pinned(fpA), std::nullopt, fpA, {}, {"PAIRING_REJECT PIN mismatch"}, false},
        {"unknown device rejected", approval, fpA, fpA, false, {"PAIRING_REJECT Pairing rejected"}, false},
        {"unknown device timed out",
         approval,
         fpA,
         fpA,
         std::nullopt,
         {"PAIRING_REJECT Pairing approval timed out"},
         false},
        {"no certificate is asked about, then approved", approval, std::nullopt, fpA, true, {"PAIRING_RESPONSE"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        transport.clearControl();
        present(c.presented);
        make(c.gate);
        // Lines of earlier cases are still recorded, so the new request is recognised by the count
        // growing beyond this value.
        const auto asked = lines.named("didadivu_pairing_request").size();
        auto pairing = sendPairingRequest(c.claimed);
        if (c.gate.requireApproval) {
            ASSERT_TRUE(eventually([&] { return lines.named("didadivu_pairing_request").size() > asked; }));
            const std::string id = lines.named("didadivu_pairing_request").back().value("requestId", "");
            if (c.userDecision) {
                session->pairing().respondToPairing(id, *c.userDecision);
            } else {
                // One second more than the 30 second timeout given in make(), so the wait ends
                // without an answer and without real time passing.
                clock->advance(31s);
            }
        }
        ASSERT_EQ(pairing.wait_for(5s), std::future_status::ready);
        EXPECT_EQ(sentTexts(), c.sent);
        EXPECT_EQ(session->connection().admitted(), c.admitted);
    }
}

TEST_F(SessionLifecycleTest, TrustedAndBlockedDevicesAreDecidedByThePresentedFingerprint) {
    // One known device and one blocked one. The temporary stream is closed at the end of the
    // statement, so the file is complete before the session reads it.
    std::ofstream(trustFile) << "{\"devices\":[{\"name\":\"Pixel\",\"fingerprint\":\"" << fpA
                             << "\"},{\"name\":\"Old\",\"fingerprint\":\"" << fpB << "\",\"blocked\":true}]}";
    make(approval);
    present(fpA);
    // Handled on the test's own thread: a device found in the trust file is decided at once,
    // without waiting for a user.
    handle(pairingRequest(fpA));
    EXPECT_EQ(sentTexts(), std::vector<std::string>{"PAIRING_RESPONSE"});
    EXPECT_TRUE(session->connection().admitted());
    {
        // The certificate read is the one of the request's own connection.
        std::lock_guard lock(presentedMutex);
        EXPECT_EQ(presentedAskedFor, std::vector<std::uint64_t>{session->connection().generation()});
    }

    transport.clearControl();
    make(approval);
    present(fpB);
    handle(pairingRequest(fpB));
    EXPECT_EQ(sentTexts(), std::vector<std::string>{"PAIRING_REJECT Device is blocked"});
    EXPECT_FALSE(session->connection().admitted());
    // A blocked device is turned away without the user being asked.
    EXPECT_TRUE(lines.named("didadivu_pairing_request").empty());
}

TEST_F(SessionLifecycleTest, ApprovalAfterTheConnectionWasReplacedAdmitsNobody) {
    make(approval);
    auto pairing = sendPairingRequest(fpA);
    const std::string id = waitForRequestLine();
    // The replacement comes while the request waits and ends it. The approval that follows
    // therefore finds nothing to approve: it is logged as ignored and produces no second result.
    connect();  // a newer connection
    session->pairing().respondToPairing(id, true);
    pairing.get();
    EXPECT_FALSE(session->connection().admitted());
    EXPECT_TRUE(sentTexts().empty());
    // The only result says the request's connection was replaced: no trust.
    const auto results = lines.named("didadivu_pairing_result");
    ASSERT_EQ(results.size(), 1u);
    // The fallback is a null value, which differs from false, so a line without the key fails the
    // check. With false as the fallback a missing key would pass.
    EXPECT_EQ(results[0].value("approved", nlohmann::json()), false);
    EXPECT_EQ(results[0].value("reason", nlohmann::json()), "replaced");
    const auto ignored = lines.named("didadivu_pairing_response_ignored");
    ASSERT_EQ(ignored.size(), 1u);
    EXPECT_EQ(ignored[0].value("message", ""),
              "the connection of this pairing request was replaced by a newer connection; the answer reached nobody");
}

// A stranger asks and nobody answers; a trusted device connects. Its HELLO
// and pairing request, handled by the same poll queue right after the
// stranger's request, are answered without waiting for the user (the
// hand-moved clock never moves): taking the new connection on ends the
// stranger's wait.
TEST_F(SessionLifecycleTest, AStrangersUnansweredRequestNeverHoldsUpTheNextConnection) {
    std::ofstream(trustFile) << "{\"devices\":[{\"name\":\"Pixel\",\"fingerprint\":\"" << fpA << "\"}]}";
    make(approval);
    // Without a certificate the claimed "00:11" cannot be confirmed, so the request line shows it
    // with fingerprintVerified set to false.
    present(std::nullopt);
    const std::uint64_t stranger = session->connection().generation();
    const std::uint64_t trusted = stranger + 1;
    std::promise<void> strangerDone;
    auto strangerEnded = strangerDone.get_future();
    // One thread plays the poll queue and handles three messages in order, with their generations
    // given explicitly. The promise marks the end of the first call, so the test can tell a
    // blocked stranger from a poll loop that has moved on.
    auto poll = std::async(std::launch::async, [&] {
        session->handle(message(T::pairingRequest, {.deviceName = std::string("Pixel"),
                                                    .deviceID = deviceA,
                                                    .publicKeyFingerprint = std::string("00:11")}),
                        stranger);
        strangerDone.set_value();
        session->handle(message(T::hello, {.sessionID = Support::Uuid::random()}), trusted);
        session->handle(pairingRequest(fpA), trusted);
        session->waitUntilIdle();
    });
    const std::string id = waitForRequestLine();
    const auto request = lines.named("didadivu_pairing_request").back();
    EXPECT_EQ(request.value("fingerprint", nlohmann::json()), "00:11");
    EXPECT_EQ(request.value("fingerprintVerified", nlohmann::json()), false);
    EXPECT_EQ(strangerEnded.wait_for(50ms), std::future_status::timeout);  // it does wait for the user

    // The trusted device's handshake completes: the server takes it on.
    present(fpA);
    // The takeover has to come from another thread than the poll queue, which is blocked in the
    // stranger's request and could not take the connection on itself. get() makes sure that it is
    // complete before the test goes on.
    std::async(std::launch::async, [&] { session->adoptConnection(trusted); }).get();
    const bool served = poll.wait_for(10s) == std::future_status::ready;
    if (!served) session->pairing().cancelPendingRequests();  // never hang the test
    ASSERT_TRUE(served) << "the stranger's request still holds the poll queue";
    poll.get();

    EXPECT_TRUE(session->connection().admitted());
    EXPECT_EQ(sentTexts(), std::vector<std::string>{"PAIRING_RESPONSE"});  // nothing for the stranger
    const auto types = transport.controlTypes();
    EXPECT_NE(std::find(types.begin(), types.end(), T::videoConfig), types.end());  // the HELLO was answered
    const auto results = lines.named("didadivu_pairing_result");
    // The order follows the poll queue: the stranger's request ends as replaced first, and the
    // trusted device is decided after that.
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].value("requestId", nlohmann::json()), id);
    EXPECT_EQ(results[0].value("approved", nlohmann::json()), false);
    EXPECT_EQ(results[0].value("reason", nlohmann::json()), "replaced");
    EXPECT_EQ(results[1].value("reason", nlohmann::json()), "trusted");

    // The user's late answer to the stranger's alert admits nobody new and
    // says why.
    session->pairing().respondToPairing(id, true);
    const auto ignored = lines.named("didadivu_pairing_response_ignored");
    ASSERT_EQ(ignored.size(), 1u);
    EXPECT_NE(ignored[0].value("message", "").find("replaced"), std::string::npos);
    EXPECT_EQ(sentTexts(), std::vector<std::string>{"PAIRING_RESPONSE"});
    session->stop(true);
}

// Which connection a stranger may not take over, as far as the session
// knows: the served one once it is let in, or while its pairing request is
// before the user; never an older connection. Without the gate the session
// holds none (the client's own activity does: ConnectionTakeover).
TEST_F(SessionLifecycleTest, TheServedConnectionIsHeldWhileLetInOrAskingTheUser) {
    make(ungated);
    EXPECT_FALSE(session->holdsConnection(session->connection().generation()));
    EXPECT_FALSE(session->holdsConnection(session->connection().generation() + 1));

    make(approval);
    const std::uint64_t asking = session->connection().generation();
    // A gated connection is not held just because it exists. Holding starts when its request is
    // put before the user, goes on through an approval and ends with a refusal or a replacement.
    EXPECT_FALSE(session->holdsConnection(asking)) << "not let in, not asking";
    auto rejected = sendPairingRequest(fpA);
    std::string id = waitForRequestLine();
    EXPECT_TRUE(session->holdsConnection(asking));
    session->pairing().respondToPairing(id, false);
    ASSERT_EQ(rejected.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(session->holdsConnection(asking)) << "refused: free to be replaced";

    make(approval);
    const std::uint64_t approved = session->connection().generation();
    // The rejected request above left its line in the log, so waitForRequestLine() alone could
    // return the old id. The test waits for the count to grow before it reads the id.
    const auto asked = lines.named("didadivu_pairing_request").size();
    auto pairing = sendPairingRequest(fpA);
    ASSERT_TRUE(eventually([&] { return lines.named("didadivu_pairing_request").size() > asked; }));
    id = waitForRequestLine();
    session->pairing().respondToPairing(id, true);
    ASSERT_EQ(pairing.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(session->holdsConnection(approved));
    connect();  // a newer connection replaces it
    EXPECT_FALSE(session->holdsConnection(approved));
    // The new connection inherits nothing from the approved one: it has neither been let in nor
    // asked.
    EXPECT_FALSE(session->holdsConnection(session->connection().generation()));
}

TEST_F(SessionLifecycleTest, AClosedConnectionEndsItsWaitingRequest) {
    for (const char* reason : {"peer_shutdown", "transport_shutdown"}) {
        SCOPED_TRACE(reason);
        transport.clearControl();
        make(approval);
        // Both rounds write to the same log, so the counts are taken anew and exactly one more
        // result is expected in each.
        const auto results = lines.named("didadivu_pairing_result").size();
        const auto asked = lines.named("didadivu_pairing_request").size();
        auto pairing = sendPairingRequest(fpA);
        ASSERT_TRUE(eventually([&] { return lines.named("didadivu_pairing_request").size() > asked; }));
        const std::string id = lines.named("didadivu_pairing_request").back().value("requestId", "");
        // Reported on the server's event thread.
        std::async(std::launch::async, [&] {
            session->handleConnectionShutdown(reason, session->connection().generation());
        }).get();
        const bool ended = pairing.wait_for(10s) == std::future_status::ready;
        if (!ended) session->pairing().cancelPendingRequests();  // never hang the test
        ASSERT_TRUE(ended) << "the closed connection's request still waits";
        const auto result = lines.named("didadivu_pairing_result");
        ASSERT_EQ(result.size(), results + 1);
        EXPECT_EQ(result.back().value("requestId", nlohmann::json()), id);
        EXPECT_EQ(result.back().value("reason", nlohmann::json()), "closed");
        EXPECT_EQ(result.back().value("approved", nlohmann::json()), false);
        EXPECT_TRUE(sentTexts().empty());
        EXPECT_FALSE(session->connection().admitted());
        // Work put off by a peer close is due within this second. Running it here keeps it out of
        // the next round.
        advance(1s);
    }
}

TEST_F(SessionLifecycleTest, CancellingEndsAWaitingRequestAtOnce) {
    make(approval);
    auto pairing = sendPairingRequest(fpA);
    // The id is not needed; the line shows that the request is waiting, so the cancellation has
    // something to end.
    waitForRequestLine();
    session->pairing().cancelPendingRequests();
    EXPECT_EQ(pairing.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(session->connection().admitted());
}

// ---- a replacing connection ----

TEST_F(SessionLifecycleTest, ANewerConnectionIsTakenOnBeforeItsFirstMessageAndEndsTheReplacedSession) {
    make(approval);
    // The file is written after the session was built and the device is still recognised, so the
    // trusted devices must be read no earlier than the pairing request.
    std::ofstream(trustFile) << "{\"devices\":[{\"name\":\"Pixel\",\"fingerprint\":\"" << fpA << "\"}]}";
    handle(pairingRequest(fpA));
    ASSERT_TRUE(session->connection().admitted());
    handle(message(T::startVideo, {.sessionID = Support::Uuid::random()}));
    ASSERT_TRUE(eventually([&] { return session->video().isStreaming(); }));
    // Counts taken while the first client is streaming. The checks below are differences against
    // them, because connecting and starting may already have reset the input or sent messages.
    const int resets = transport.inputResets();
    const int locks = fakePower->locks();
    const std::size_t sent = transport.control().size();
    const std::uint64_t first = session->connection().generation();

    // The next connection's first message comes before its accepted report:
    // the connection is taken on first, so the gate judges it closed.
    const std::uint64_t next = first + 3;
    // A clipboard request is not allowed before pairing. It causes the takeover but gets no
    // answer, which the unchanged message count below confirms.
    session->handle(message(T::clipboardGet, {.requestID = requestA}), next);
    EXPECT_EQ(session->connection().generation(), next);
    EXPECT_FALSE(session->connection().admitted());
    EXPECT_FALSE(session->shouldInjectInput(next));
    EXPECT_EQ(transport.control().size(), sent);
    // The replaced client's session ended as a whole, reported once, with
    // its input released and, as it had been let in, the screen locked.
    EXPECT_FALSE(session->video().isStreaming());
    EXPECT_GT(transport.inputResets(), resets);
    EXPECT_EQ(fakePower->locks() - locks, 1);
    auto ended = lines.named("didadivu_quic_shutdown");
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].value("reason", ""), "replaced");
    {
        std::lock_guard lock(presentedMutex);
        // Each connection is reported as served once and in order, although the second one was
        // taken on by a message and not by its accepted report.
        EXPECT_EQ(served, (std::vector<std::uint64_t>{first, next}));
    }
    // Its accepted report changes nothing more; a message still queued
    // from the replaced connection is dropped.
    EXPECT_FALSE(session->adoptConnection(next));
    session->handle(message(T::ping, {.sequence = std::uint64_t{7}}), first);
    EXPECT_EQ(transport.control().size(), sent);
    EXPECT_EQ(lines.named("didadivu_quic_shutdown").size(), 1u);

    // A pairing request that is the very first message of yet another
    // connection is decided for that connection: the approval is not lost.
    present(std::nullopt);
    // Runs on its own thread because the unknown device has to wait for the user. The generation
    // next + 1 has not been announced to the session, so this one call both takes the connection
    // on and asks.
    auto pairing = std::async(std::launch::async, [this, next] { session->handle(pairingRequest(fpB), next + 1); });
    const std::string id = waitForRequestLine();
    session->pairing().respondToPairing(id, true);
    pairing.get();
    EXPECT_TRUE(session->connection().admitted());
    EXPECT_TRUE(session->shouldInjectInput(next + 1));
    EXPECT_FALSE(session->shouldInjectInput(next));
    const auto result = lines.named("didadivu_pairing_result");
    ASSERT_FALSE(result.empty());
    EXPECT_EQ(result.back().value("requestId", ""), id);
    // No certificate was presented, so the result names no fingerprint. The fpB in the request was
    // merely a claim and is not recorded as if it were confirmed.
    EXPECT_FALSE(result.back().contains("fingerprint"));
    // The never-admitted client before it neither locked nor slept.
    EXPECT_EQ(fakePower->locks() - locks, 1);
    session->stop(true);
}

// ---- lifecycle and display power ----

TEST_F(SessionLifecycleTest, ConnectionHoldsTheDisplayAwakeAndWakesItSixTimes) {
    // SetUp has already connected a client, and that began the one hold.
    EXPECT_EQ(fakePower->holdsBegun(), 1);
    connect();  // a replacing connection keeps the hold
    EXPECT_EQ(fakePower->holdsBegun(), 1);
    EXPECT_EQ(fakePower->activeHolds(), 1u);
    for (int i = 0; i < 6; ++i) advance(500ms);
    // Two connections were made, one in SetUp and one above, and each brings six pulses: 2 x 6 =
    // 12. Six steps of 500 ms are enough to run both series.
    EXPECT_EQ(fakePower->wakes(), 12);

    // Pulses that fall after a disconnect do nothing.
    connect();
    session->handleConnectionShutdown("transport_shutdown", session->connection().generation());
    EXPECT_EQ(fakePower->activeHolds(), 0u);
    const int before = fakePower->wakes();
    for (int i = 0; i < 6; ++i) advance(500ms);
    EXPECT_LE(fakePower->wakes() - before, 1);  // only the pulse at 0 may have run
}

TEST_F(SessionLifecycleTest, PeerCloseLocksAndSleepsOnceAfterTheDelayUnlessAReconnectCameFirst) {
    // A peer close locks the screen after a delay of 0.4 s, and between() acts inside that time.
    // The expected number of locks also serves as the expected number of display sleeps, since the
    // two go together.
    struct Case {
        const char* name;
        GateOptions gate;
        bool admit;
        std::function<void()> between;  // within the 0.4 s
        int locks;
        bool spoke = false;  // the client sent a message before it closed
    };
    const std::vector<Case> cases = {
        {"ungated peer close of a client that spoke", ungated, false, nullptr, 1, true},
        {"ungated peer close of a bare handshake", ungated, false, nullptr, 0},
        {"reconnect inside the delay", ungated, false, [this] { connect(); }, 0},
        {"DISCONNECT with lockScreen false first", ungated, false,
         [this] { handle(message(T::disconnect, {.lockScreen = false, .sleepDisplay = false})); }, 0},
        {"gated, never admitted", approval, false, nullptr, 0},
        {"gated and admitted", approval, true, nullptr, 1},
        {"host-initiated disconnect", ungated, false,
         [this] { session->handleHostInitiatedDisconnect("host_requested"); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make(c.gate);
        if (c.admit) {
            std::ofstream(trustFile) << "{\"devices\":[{\"name\":\"Pixel\",\"fingerprint\":\"" << fpA << "\"}]}";
            handle(pairingRequest(fpA));
            ASSERT_TRUE(session->connection().admitted());
        }
        // A plain ping is enough to make the client one that spoke. Without it the connection
        // counts as a bare handshake, and its close leaves the screen alone.
        if (c.spoke) handle(message(T::ping));
        const int locks = fakePower->locks();
        const int sleeps = fakePower->sleeps();
        // The close is reported (twice: it still locks at most once); what
        // comes within the delay decides.
        session->handleConnectionShutdown("peer_shutdown", session->connection().generation());
        session->handleConnectionShutdown("peer_shutdown", session->connection().generation());
        if (c.between) c.between();
        // After 300 ms the 0.4 s have not passed, so nothing may have happened yet. The next step
        // reaches 500 ms and thereby passes the delay, and the last one leaves room for a second
        // lock that must not come.
        advance(300ms);
        EXPECT_EQ(fakePower->locks(), locks);
        advance(200ms);
        advance(500ms);
        EXPECT_EQ(fakePower->locks() - locks, c.locks);
        EXPECT_EQ(fakePower->sleeps() - sleeps, c.locks);
        // The next gated case must not find the device of this one in the file.
        std::filesystem::remove(trustFile);
    }
    // Both reports of a close are logged, which makes 14 lines for the seven cases, while the lock
    // count above shows that they act at most once.
    EXPECT_EQ(lines.named("didadivu_quic_shutdown").size(), cases.size() * 2);
    EXPECT_FALSE(lines.named("didadivu_screen_locked").empty());
    EXPECT_FALSE(lines.named("didadivu_display_slept").empty());
}

// The end of the old connection is being handled when the next connection's
// first messages (HELLO, START_VIDEO) arrive: the clean-up has looked at which
// connection is current and is at its first step (the input reset) when the
// poll loop hands the messages over. The new client's start is never undone
// or dropped by that clean-up; a request of the old connection still is.
TEST_F(SessionLifecycleTest, TheEndOfTheOldConnectionNeverDropsTheNextClientsFirstStart) {
    struct Case {
        const char* name;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"peer close, handled after the delay", "peer_shutdown"},
        {"transport shutdown, cleaned up at once", "transport_shutdown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make(ungated);
        handle(message(T::startVideo, {.sessionID = Support::Uuid::random()}));
        ASSERT_TRUE(session->video().isStreaming());
        const std::uint64_t old = session->connection().generation();
        const std::uint64_t next = old + 1;
        const Support::Uuid newClient = Support::Uuid::random();
        const std::size_t startedBefore = lines.named("didadivu_real_msquic_video_stream_started").size();

        std::future<void> poll;
        // The hook runs inside the clean-up, at its input reset, and starts the poll thread from
        // there. This puts the next client's messages into the middle of the clean-up without
        // depending on chance timing.
        transport.setOnNextInputReset([&] {
            poll = std::async(std::launch::async, [&] {
                session->handle(message(T::hello, {.sessionID = newClient}), next);
                session->handle(message(T::startVideo, {.sessionID = newClient}), next);
            });
            // Room for the messages to overtake the rest of the clean-up;
            // when they have to wait for it instead, they are handled after.
            poll.wait_for(300ms);
        });
        // A peer close is cleaned up after the delay, so the clock has to move 500 ms, past the
        // 0.4 s. A transport shutdown is cleaned up within the call itself.
        if (c.reason == "peer_shutdown") {
            session->handleConnectionShutdown(c.reason, old);
            advance(500ms);
        } else {
            // Reported on the server's event thread.
            std::async(std::launch::async, [&] { session->handleConnectionShutdown(c.reason, old); }).get();
        }
        // The future is set by the hook alone, so a valid one proves that the clean-up reached its
        // input reset. It is checked first because get() on an empty future is not allowed.
        ASSERT_TRUE(poll.valid());
        poll.get();
        session->waitUntilIdle();

        EXPECT_EQ(session->connection().generation(), next);
        EXPECT_TRUE(session->video().isStreaming());
        EXPECT_EQ(media.runningNow(), 1);
        const auto started = lines.named("didadivu_real_msquic_video_stream_started");
        // Exactly one more start, and it bears the new client's id: the start was neither dropped
        // nor carried out twice.
        EXPECT_EQ(started.size(), startedBefore + 1);
        if (!started.empty()) {
            EXPECT_EQ(started.back().value("session_id", ""), newClient.string());
        }
        EXPECT_GE(transport.controlTypes().size(), 3u);  // the HELLO was answered

        // A START_VIDEO still queued from the old connection does nothing.
        const int starts = media.startsSoFar();
        // The message names the replaced generation, so it must not start a capture even though a
        // client is being served.
        session->handle(message(T::startVideo, {.sessionID = Support::Uuid::random()}), old);
        session->waitUntilIdle();
        EXPECT_EQ(media.startsSoFar(), starts);
        EXPECT_EQ(lines.named("didadivu_real_msquic_video_stream_started").size(), startedBefore + 1);
        session->stop(true);
        session->waitUntilIdle();
    }
}

TEST_F(SessionLifecycleTest, TransportShutdownAndHostDisconnectNeverLock) {
    session->handleConnectionShutdown("transport_shutdown", session->connection().generation());
    advance(1s);
    EXPECT_EQ(fakePower->locks(), 0);
    EXPECT_EQ(fakePower->activeHolds(), 0u);

    connect();
    session->handleHostInitiatedDisconnect("host_requested");
    EXPECT_EQ(hostDisconnects, std::vector<std::string>{"host_requested"});
    const auto disconnected = lines.named("didadivu_client_disconnected");
    ASSERT_EQ(disconnected.size(), 1u);
    EXPECT_EQ(disconnected[0].value("reason", ""), "host_requested");
    // After the host has ended the session, the transport still reports the close of that
    // connection. The report must not be taken for a client that walked away, which would lock the
    // screen the host is using.
    session->handleConnectionShutdown("peer_shutdown", session->connection().generation());
    advance(1s);
    EXPECT_EQ(fakePower->locks(), 0);
    EXPECT_EQ(fakePower->sleeps(), 0);
}

TEST_F(SessionLifecycleTest, HostDisconnectIsMeantForTheServedSessionNotANewerConnectionWaitingToBeTakenOn) {
    const Support::Uuid oldClient = Support::Uuid::random();
    handle(message(T::hello, {.sessionID = oldClient}));
    handle(message(T::startVideo, {.sessionID = oldClient}));
    ASSERT_TRUE(session->video().isStreaming());
    const std::uint64_t old = session->connection().generation();
    // The transport has established the next connection; its first message
    // has not been handled yet, so the session still serves the old one.
    const std::uint64_t waiting = old + 1;

    // The session has heard nothing of the waiting generation, so the disconnect goes to the one
    // it serves. The hook receives that generation along with the reason, which lets the transport
    // close the right connection.
    session->handleHostInitiatedDisconnect("host_local_input");
    {
        std::lock_guard lock(presentedMutex);
        EXPECT_EQ(hostDisconnects, std::vector<std::string>{"host_local_input"});
        EXPECT_EQ(hostDisconnectGenerations, std::vector<std::uint64_t>{old});
    }
    EXPECT_FALSE(session->video().isStreaming());
    const auto disconnected = lines.named("didadivu_client_disconnected");
    ASSERT_EQ(disconnected.size(), 1u);
    EXPECT_EQ(disconnected[0].value("reason", ""), "host_local_input");

    // The waiting connection is taken on by its first message as usual and
    // its client is served; nothing of the disconnect reaches it.
    const Support::Uuid newClient = Support::Uuid::random();
    session->handle(message(T::hello, {.sessionID = newClient}), waiting);
    session->handle(message(T::startVideo, {.sessionID = newClient}), waiting);
    session->waitUntilIdle();
    EXPECT_EQ(session->connection().generation(), waiting);
    EXPECT_TRUE(session->video().isStreaming());
    {
        std::lock_guard lock(presentedMutex);
        // The waiting connection was taken on normally, and the list of disconnected generations
        // still holds just the old one.
        EXPECT_EQ(served, (std::vector<std::uint64_t>{old, waiting}));
        EXPECT_EQ(hostDisconnectGenerations, std::vector<std::uint64_t>{old});
    }
    EXPECT_EQ(lines.named("didadivu_client_disconnected").size(), 1u);

    // A disconnect once it has been taken on is meant for it.
    session->handleHostInitiatedDisconnect("host_requested");
    {
        std::lock_guard lock(presentedMutex);
        // The same call now reaches the newer connection, because the target is whichever
        // generation is being served when the call is made.
        EXPECT_EQ(hostDisconnectGenerations, (std::vector<std::uint64_t>{old, waiting}));
    }
    EXPECT_FALSE(session->video().isStreaming());
    session->stop(true);
}

// ---- PING, clipboard, HOST_WAKE ----

TEST_F(SessionLifecycleTest, PingIsAnsweredWithItsOwnFields) {
    const auto sessionID = Support::Uuid::random();
    handle(
        message(T::ping, {.sessionID = sessionID, .timestampUs = std::uint64_t{123456}, .sequence = std::uint64_t{7}}));
    handle(message(T::ping));
    const auto sent = transport.control();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].type(), T::pong);
    EXPECT_EQ(sent[0].sessionID(), sessionID);
    EXPECT_EQ(sent[0].timestampUs(), 123456u);
    EXPECT_EQ(sent[0].sequence(), 7u);
    // The whole set of fields is compared with one that has nothing but its type, so a pong that
    // made up a timestamp or a sequence would be noticed.
    DidadivuProtocol::ControlMessageFields bare;
    bare.type = T::pong;
    EXPECT_EQ(sent[1].fields(), bare);
    const auto pongs = lines.named("didadivu_real_msquic_pong_sent");
    ASSERT_EQ(pongs.size(), 2u);
    EXPECT_EQ(pongs[0].value("sequence", ""), "7");
    // The fallback "x" makes a missing key fail the check.
    EXPECT_EQ(pongs[1].value("sequence", "x"), "");

    // A pong that cannot be sent is written to the log, and the exception does not leave handle().
    transport.setControlFailure([] { throw std::runtime_error("stream closed"); });
    handle(message(T::ping));
    EXPECT_EQ(lines.named("didadivu_real_msquic_pong_send_failed").size(), 1u);
}

TEST_F(SessionLifecycleTest, ClipboardSetWritesOnceAndGetIsCutAtTheLimit) {
    handle(message(
        T::clipboardSet,
        {.requestID = requestA, .clipboardText = std::string("hello"), .clipboardByteCount = std::uint32_t{5}}));
    // The exact list of operations shows a single clear followed by a single write. A set request
    // gets no reply, so the log line is the confirmation.
    EXPECT_EQ(clipboard->operations(), (std::vector<std::string>{"clear", "set hello"}));
    EXPECT_TRUE(transport.control().empty());
    const auto set = lines.named("didadivu_real_msquic_clipboard_set");
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set[0].value("byte_count", ""), "5");

    // 70000 one-byte characters exceed the limit of 65536, so the reply holds the first 65536. Its
    // byte count is that of the text sent, and the log keeps both numbers.
    clipboard->copy(std::string(70000, 'a'));
    handle(message(T::clipboardGet, {.requestID = requestA}));
    auto sent = transport.control();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].clipboardByteCount(), 65536u);
    EXPECT_EQ(sent[0].clipboardText()->size(), 65536u);
    EXPECT_EQ(sent[0].requestID(), requestA);
    const auto cut = lines.named("didadivu_real_msquic_clipboard_truncated");
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0].value("original_byte_count", ""), "70000");
    EXPECT_EQ(cut[0].value("applied_byte_count", ""), "65536");
    EXPECT_EQ(lines.named("didadivu_real_msquic_clipboard_value_sent").back().value("reason", ""), "clipboard_get");

    // A clipboard without text still gets an answer, with a byte count of 0, so the client is not
    // left waiting.
    clipboard->copyImage();
    transport.clearControl();
    handle(message(T::clipboardGet, {.requestID = requestA}));
    ASSERT_EQ(transport.control().size(), 1u);
    EXPECT_EQ(transport.control()[0].clipboardText(), "");
    EXPECT_EQ(transport.control()[0].clipboardByteCount(), 0u);
}

TEST_F(SessionLifecycleTest, HostWakeWakesInProcessAndReportsFailure) {
    // Connecting has already queued a pulse. It has to run before the count is taken, or the host
    // wake could not be told from it.
    session->waitUntilIdle();  // the connection's first wake pulse
    const int before = fakePower->wakes();
    handle(message(T::hostWake));
    EXPECT_EQ(fakePower->wakes(), before + 1);
    EXPECT_EQ(lines.named("didadivu_real_msquic_host_wake_succeeded").size(), 1u);
    fakePower->setWakeError(Platform::PowerControlError(Platform::PowerControlError::Kind::displayUnavailable, "gone"));
    handle(message(T::hostWake));
    EXPECT_EQ(lines.named("didadivu_real_msquic_host_wake_failed").size(), 1u);
    // Success and failure of a wake show up in the log alone; the client receives no message about
    // either.
    EXPECT_TRUE(transport.control().empty());
}

// ---- statistics ----

TEST_F(SessionLifecycleTest, StatsLineOnlyWhileConnectedWithCountsSinceTheConnection) {
    handle(message(T::ping));
    handle(message(T::ping));
    session->statistics().emit();
    auto stats = lines.named("didadivu_stats");
    ASSERT_EQ(stats.size(), 1u);
    const auto& line = stats[0];
    // The two pings are the messages counted, and the 3 below comes from the hook given in make().
    // The processor figure needs two samples to form a difference, so the first line of a
    // connection reports 0.
    EXPECT_EQ(line["controlMessages"], 2);
    EXPECT_EQ(line["datagramsOutstanding"], 3);
    EXPECT_EQ(line["fps"], 0.0);
    EXPECT_EQ(line["hostCpuPercent"], 0.0);  // the first sample of a connection
    EXPECT_GT(line["hostMemMB"].get<double>(), 0.0);
    EXPECT_TRUE(line["jitterMs"].is_null());
    EXPECT_EQ(line["quality"]["codec"], "h264");
    EXPECT_TRUE(line["quality"].contains("bitrateBps"));

    connect();
    session->statistics().emit();
    stats = lines.named("didadivu_stats");
    ASSERT_EQ(stats.size(), 2u);
    // The counter belongs to the connection: the two pings of the previous one are not carried
    // over.
    EXPECT_EQ(stats[1]["controlMessages"], 0);

    session->handleConnectionShutdown("transport_shutdown", session->connection().generation());
    session->statistics().emit();
    // After the shutdown emit() writes nothing, so the number of lines stays at two.
    EXPECT_EQ(lines.named("didadivu_stats").size(), 2u);
}

}  // namespace
