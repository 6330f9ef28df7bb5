/*
 * Checks how a PairingCoordinator decides on a client's pairing request: by the pin and the
 * trusted-device file, by asking the user, or by refusing after a recent refusal or too many
 * unanswered requests. A request that needs the user blocks in handlePairingRequest, so the tests
 * run it on another thread, read its identifier from the printed request line and answer from the
 * test's thread. The fixture's hooks play the session: they record what is sent, admitted and
 * closed, and a generation counter says which connection is current. Time limits run on a manual
 * clock, apart from one waiter test. The budget, cooldown, waiter and policy are also tested on
 * their own at the end.
 */
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "DidadivuDiagnostics/HostEvents.h"
#include "DidadivuHost/common/HostPartsTestSupport.h"
#include "DidadivuHost/pairing/PairingCoordinator.h"
#include "Support/Uuid.h"
#include "fakes/ManualClock.h"

namespace {

using namespace DidadivuHost;
namespace fs = std::filesystem;
using Outcome = DidadivuHost::Pairing::PairingCoordinator::Outcome;

const std::string fpA =
    "BA:78:16:BF:8F:01:CF:EA:41:41:40:DE:5D:AE:22:23:B0:03:61:A3:96:17:7A:9C:B4:10:FF:61:F2:00:15:AD";
// The digits of fpA in lower case and without colons. The cases that use it need both spellings to
// be taken as one fingerprint.
const std::string fpALower = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const std::string fpB =
    "11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00";

// Plays one session for a coordinator. The hooks capture the fixture and may run on the thread of
// a waiting request, hence the mutex around the vectors and the atomics for the rest of what they
// write.
class PairingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A random directory name keeps tests that run at the same time out of each other's
        // trusted-device files.
        root_ = fs::temp_directory_path() / ("didadivu-pairing-" + Support::Uuid::random().string());
        fs::create_directories(root_);
        // The path is set but no file is made, so a test begins without trusted devices until it
        // calls writeTrust.
        trustFile_ = root_ / "trusted_devices.json";
    }
    void TearDown() override { fs::remove_all(root_); }

    // Replaces the whole file. `devicesJson` holds the entries separated by commas, without
    // brackets. The temporary stream closes at the end of the statement, so the text is written
    // out before the next request is made.
    void writeTrust(const std::string& devicesJson) {
        std::ofstream(trustFile_) << "{\"devices\":[" << devicesJson << "]}";
    }

    // Builds a coordinator on the fixture's recorders. `timeout` is how long the user has to
    // answer, counted on the manual clock; without the argument it is 30 s, and several tests step
    // the clock by that figure.
    std::unique_ptr<DidadivuHost::Pairing::PairingCoordinator> make(
        bool requireApproval, std::optional<std::string> pin, std::chrono::seconds timeout = std::chrono::seconds(30)) {
        DidadivuHost::Pairing::PairingCoordinator::Hooks hooks;
        hooks.sendControl = [this](const DidadivuProtocol::ControlMessage& message) { record(message); };
        hooks.admitConnection = [this](std::uint64_t generation) {
            // Sampled before the generation is compared, to show whether the connection still
            // counts as held at the moment of admission. It calls back into the coordinator, which
            // therefore must not hold a lock here that isAskingUser needs.
            if (made_) heldWhenAdmitted_ = made_->isAskingUser(generation);
            // Only the current connection is let in; a request made under an older number is
            // turned away, as a session would do after a newer client took its place.
            if (generation != generation_.load()) return false;
            admitted_ = true;
            return true;
        };
        hooks.currentGeneration = [this] { return generation_.load(); };
        hooks.afterAdmission = [this](bool gate) {
            std::lock_guard lock(mutex_);
            // The flag picks the recorded text, so a test can read from sent_ whether the gate was
            // in force when the client was let in.
            sent_.push_back(gate ? "CLIPBOARD+MONITOR_LIST" : "MONITOR_LIST");
        };
        hooks.closeConnection = [this](std::uint64_t generation) {
            std::lock_guard lock(mutex_);
            closed_.push_back(generation);
        };
        hooks.repeatedRequest = [this] { ++repeats_; };
        auto coordinator = std::make_unique<DidadivuHost::Pairing::PairingCoordinator>(
            DidadivuHost::Pairing::PairingPolicy{requireApproval, pin, trustFile_}, std::move(hooks), out_.printer(),
            clock_, timeout);
        // A borrowed pointer: the caller owns the coordinator, and the admission hook reads it
        // while a coordinator is calling. A second make() points it at the newer one.
        made_ = coordinator.get();
        return coordinator;
    }

    DidadivuHost::Pairing::PairingRequest request(std::optional<std::string> claimed,
                                                  std::optional<std::string> presented,
                                                  std::optional<std::string> name = "Pixel") {
        // The generation is read when the request is built, so a test that wants another
        // connection changes generation_ first. The address is left empty, which the cooldown
        // never holds back; tests about cooldowns set one.
        return DidadivuHost::Pairing::PairingRequest{std::move(name), std::move(claimed), std::move(presented),
                                                     generation_.load(), std::string()};
    }

    // What the coordinator sent, as "PAIRING_RESPONSE" or "PAIRING_REJECT <reason>".
    void record(const DidadivuProtocol::ControlMessage& message) {
        std::lock_guard lock(mutex_);
        if (message.type() == DidadivuProtocol::ControlMessageType::pairingResponse) {
            // Thrown before anything is recorded, so a failed response leaves no trace in sent_.
            if (failResponse_) throw std::runtime_error("stream closed");
            EXPECT_EQ(message.message(), "Pairing accepted");
            EXPECT_EQ(message.accepted(), true);
            sent_.push_back("PAIRING_RESPONSE");
        } else {
            EXPECT_EQ(message.type(), DidadivuProtocol::ControlMessageType::pairingReject);
            // A reject without a reason would be recorded with nothing after the space, which
            // matches no expected entry and so fails the comparison.
            sent_.push_back("PAIRING_REJECT " + message.reason().value_or(""));
        }
    }
    std::vector<std::string> sent() {
        std::lock_guard lock(mutex_);
        return sent_;
    }

    // Builds the exact text of the line, so comparing with it also fixes the order of the keys.
    // The name goes in unescaped and must therefore hold no quote, backslash or line break.
    static std::string result(const std::string& name, bool approved, const std::string& reason,
                              std::optional<std::string> requestId = std::nullopt,
                              std::optional<std::string> fingerprint = std::nullopt) {
        std::string line = "{\"event\":\"didadivu_pairing_result\",\"deviceName\":\"" + name +
                           "\",\"approved\":" + (approved ? "true" : "false") + ",\"reason\":\"" + reason + "\"";
        if (requestId) line += ",\"requestId\":\"" + *requestId + "\"";
        if (fingerprint) line += ",\"fingerprint\":\"" + *fingerprint + "\"";
        return line + "}";
    }
    // A result line of a request nobody was asked about names the presented certificate.
    static std::string withFingerprint(std::string line, const std::optional<std::string>& presented) {
        // Lines of other events, and requests without a certificate, pass through unchanged.
        if (!presented || line.find("didadivu_pairing_result") == std::string::npos) return line;
        // Inserts before the closing brace, so the fingerprint becomes the last key of the object.
        line.insert(line.size() - 1, ",\"fingerprint\":\"" + *presented + "\"");
        return line;
    }
    static std::string accepted(const std::string& name) {
        return "{\"event\":\"didadivu_real_msquic_pairing_accepted\",\"device_name\":\"" + name + "\"}";
    }
    // The identifier of the last request put before the user, as its request
    // line shows it: the one the user answers under.
    std::string askedId() const {
        // Searches from the newest line backwards and returns an empty string when nobody was
        // asked. It is of use once the request line is out, which startWaiting and ask wait for.
        const auto lines = out_.lines();
        for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
            const auto parsed = nlohmann::json::parse(*line);
            if (parsed.value("event", "") == "didadivu_pairing_request") return parsed.value("requestId", "");
        }
        return {};
    }
    // The request line of the last request put before the user.
    std::string requestLine(const std::string& fingerprint, bool verified = true,
                            const std::string& address = "") const {
        // The identifier is new for each request, so it is copied from the printed line itself; a
        // comparison with this text checks the rest of the line and leaves the identifier to a
        // test of its own.
        return "{\"event\":\"didadivu_pairing_request\",\"requestId\":\"" + askedId() +
               "\",\"deviceName\":\"Pixel\","
               "\"fingerprint\":\"" +
               fingerprint + "\",\"fingerprintVerified\":" + (verified ? "true" : "false") + ",\"remoteAddress\":\"" +
               address + "\"}";
    }
    std::string ignored(const std::string& message) const {
        // Names the last request put before the user, so it does not fit an answer that was given
        // under some other identifier.
        return "{\"event\":\"didadivu_pairing_response_ignored\",\"level\":\"warning\",\"request_id\":\"" + askedId() +
               "\",\"message\":\"" + message + "\"}";
    }

    // Runs a request that waits for the user on a thread of its own.
    // Returns once the request line was written.
    std::future<Outcome> startWaiting(DidadivuHost::Pairing::PairingCoordinator& coordinator,
                                      DidadivuHost::Pairing::PairingRequest r) {
        // Counted before the thread starts: counted later, a quick request line could already be
        // included and the wait below would run out.
        const auto before = requestLines();
        // The request is copied but the coordinator is held by reference, so it must outlive the
        // future. A future from std::async waits in its destructor: with the manual clock standing
        // still, a request that nobody ends would hang the test there.
        auto future = std::async(std::launch::async, [&coordinator, r] { return coordinator.handlePairingRequest(r); });
        EXPECT_TRUE(HostPartsTest::eventually([&] { return requestLines() > before; }));
        return future;
    }
    std::size_t requestLines() const {
        std::size_t count = 0;
        // The closing quote in the search text matters: it keeps out the event
        // didadivu_pairing_requests_refused, whose name begins the same way.
        for (const auto& line : out_.lines()) count += line.find("\"didadivu_pairing_request\"") != std::string::npos;
        return count;
    }

    fs::path root_;
    fs::path trustFile_;
    HostPartsTest::PrintedLines out_;
    std::shared_ptr<Fakes::ManualClock> clock_ = std::make_shared<Fakes::ManualClock>();
    std::mutex mutex_;
    std::vector<std::string> sent_;
    std::vector<std::uint64_t> closed_;  // connections closed after their refusal
    std::atomic<std::uint64_t> generation_{1};
    std::atomic<bool> admitted_{false};
    std::atomic<int> repeats_{0};
    // Not atomic: the one test that uses it sets it before its request and runs that request on
    // its own thread.
    bool failResponse_ = false;
    DidadivuHost::Pairing::PairingCoordinator* made_ = nullptr;
    std::atomic<bool> heldWhenAdmitted_{false};
};

// One request together with the policy and the file it meets, and what it must leave behind: the
// outcome, the messages and the printed lines.
struct ImmediateCase {
    std::string label;
    bool requireApproval;
    // Absent means that no pin was given. A given pin is enforced even when it is no fingerprint,
    // as the row with "zz" shows.
    std::optional<std::string> pin;
    std::optional<std::string> trust;  // devices of the trusted-device file
    std::optional<std::string> name;
    // What the client says about itself in the request; the next field is the fingerprint of the
    // certificate it came with, absent when it showed none. A claim that differs from the
    // certificate ends as a pin mismatch even without a pin.
    std::optional<std::string> claimed;
    std::optional<std::string> presented;
    Outcome outcome;
    std::vector<std::string> sent;
    // Written without fingerprints; the loop adds the presented one to the result lines.
    std::vector<std::string> lines;
};

TEST_F(PairingTest, DecisionsWithoutAskingTheUser) {
    // The file holds one spelling while the trusted case claims and presents the other, so entries
    // have to be compared as fingerprints and not as text.
    const std::string trustedA = "{\"name\":\"Pixel\",\"fingerprint\":\"" + fpALower + "\"}";
    const std::string blockedA = "{\"name\":\"Pixel\",\"fingerprint\":\"" + fpA + "\",\"blocked\":true}";
    const std::vector<ImmediateCase> cases = {
        {"no options",
         false,
         {},
         {},
         "Pixel",
         fpA,
         fpA,
         Outcome::approved,
         {"PAIRING_RESPONSE", "MONITOR_LIST"},
         {accepted("Pixel"), result("Pixel", true, "approved")}},
        {"no options, no certificate",
         false,
         {},
         {},
         "Pixel",
         fpA,
         {},
         Outcome::approved,
         {"PAIRING_RESPONSE", "MONITOR_LIST"},
         {accepted("Pixel"), result("Pixel", true, "approved")}},
        {"pin matches in another spelling",
         false,
         fpA,
         {},
         "Pixel",
         fpALower,
         fpA,
         Outcome::approved,
         {"PAIRING_RESPONSE", "CLIPBOARD+MONITOR_LIST"},
         {accepted("Pixel"), result("Pixel", true, "approved")}},
        {"pin differs",
         false,
         fpA,
         {},
         "Pixel",
         fpB,
         fpB,
         Outcome::pinMismatch,
         {"PAIRING_REJECT PIN mismatch"},
         {result("Pixel", false, "pinMismatch")}},
        {"pin not a fingerprint",
         false,
         std::string("zz"),
         {},
         "Pixel",
         fpA,
         fpA,
         Outcome::pinMismatch,
         {"PAIRING_REJECT PIN mismatch"},
         {result("Pixel", false, "pinMismatch")}},
        {"claim not hexadecimal",
         false,
         fpA,
         {},
         "Pixel",
         std::string("BA:78:XY"),
         fpA,
         Outcome::pinMismatch,
         {"PAIRING_REJECT PIN mismatch"},
         {result("Pixel", false, "pinMismatch")}},
        {"pin without a presented certificate",
         false,
         fpA,
         {},
         "Pixel",
         fpA,
         {},
         Outcome::pinMismatch,
         {"PAIRING_REJECT PIN mismatch"},
         {result("Pixel", false, "pinMismatch")}},
        {"claim differs from the certificate",
         false,
         {},
         {},
         "Pixel",
         fpA,
         fpB,
         Outcome::pinMismatch,
         {"PAIRING_REJECT PIN mismatch"},
         {result("Pixel", false, "pinMismatch")}},
        {"claim of a trusted device from another certificate",
         true,
         {},
         trustedA,
         "Pixel",
         fpA,
         fpB,
         Outcome::pinMismatch,
         {"PAIRING_REJECT PIN mismatch"},
         {result("Pixel", false, "pinMismatch")}},
        {"trusted",
         true,
         {},
         trustedA,
         "Pixel",
         fpA,
         fpA,
         Outcome::trusted,
         {"PAIRING_RESPONSE", "CLIPBOARD+MONITOR_LIST"},
         {accepted("Pixel"), result("Pixel", true, "trusted")}},
        {"first entry blocked",
         true,
         {},
         blockedA + "," + trustedA,
         "Pixel",
         fpA,
         fpA,
         Outcome::blocked,
         {"PAIRING_REJECT Device is blocked"},
         {result("Pixel", false, "blocked")}},
        {"pin checked before the file",
         true,
         fpB,
         trustedA,
         "Pixel",
         fpA,
         fpA,
         Outcome::pinMismatch,
         {"PAIRING_REJECT PIN mismatch"},
         {result("Pixel", false, "pinMismatch")}},
        {"no device name",
         true,
         {},
         {},
         {},
         fpA,
         fpA,
         Outcome::invalid,
         {"PAIRING_REJECT Invalid pairing request"},
         {}},
        {"no fingerprint",
         false,
         {},
         {},
         "Pixel",
         {},
         fpA,
         Outcome::invalid,
         {"PAIRING_REJECT Invalid pairing request"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Removing a missing file is no error, so each row starts without a file unless it brings
        // its own.
        fs::remove(trustFile_);
        if (c.trust) writeTrust(*c.trust);
        HostPartsTest::PrintedLines lines;
        {
            std::lock_guard lock(mutex_);
            sent_.clear();
        }
        admitted_ = false;
        // A coordinator per case, printing into the case's own lines.
        DidadivuHost::Pairing::PairingCoordinator::Hooks hooks;
        hooks.sendControl = [this](const DidadivuProtocol::ControlMessage& message) { record(message); };
        hooks.admitConnection = [this](std::uint64_t) {
            admitted_ = true;
            return true;
        };
        hooks.currentGeneration = [this] { return generation_.load(); };
        hooks.afterAdmission = [this](bool gate) {
            std::lock_guard l(mutex_);
            sent_.push_back(gate ? "CLIPBOARD+MONITOR_LIST" : "MONITOR_LIST");
        };
        // generation_ does not change over the table, and a connection gets one decision, so a
        // coordinator shared by the rows would answer the second one as a repeat.
        DidadivuHost::Pairing::PairingCoordinator coordinator(
            DidadivuHost::Pairing::PairingPolicy{c.requireApproval, c.pin, trustFile_}, hooks, lines.printer(), clock_);
        // Runs on the test's own thread. That works because none of the rows needs the user; one
        // that did would block here, with nobody to answer.
        EXPECT_EQ(coordinator.handlePairingRequest(request(c.claimed, c.presented, c.name)), c.outcome);
        EXPECT_EQ(sent(), c.sent);
        std::vector<std::string> expected;
        for (const auto& line : c.lines) expected.push_back(withFingerprint(line, c.presented));
        EXPECT_EQ(lines.lines(), expected);
        // Admission must go with approved and trusted and with no other outcome, so a reject that
        // still let the client in would be caught.
        EXPECT_EQ(admitted_.load(), c.outcome == Outcome::approved || c.outcome == Outcome::trusted);
    }
}

TEST_F(PairingTest, UnknownDeviceApprovedByTheUser) {
    auto coordinator = make(true, {});
    // Claim and certificate come in two spellings that must count as equal; the printed lines have
    // to show the one with colons.
    auto outcome = startWaiting(*coordinator, request(fpALower, fpA));
    coordinator->respondToPairing(askedId(), true);
    EXPECT_EQ(outcome.get(), Outcome::approved);
    EXPECT_TRUE(admitted_);
    EXPECT_EQ(sent(), (std::vector<std::string>{"PAIRING_RESPONSE", "CLIPBOARD+MONITOR_LIST"}));
    // Since the user was asked, the result line carries the identifier of the request as well as
    // the fingerprint, so it can be matched to the request line.
    EXPECT_EQ(out_.lines(), (std::vector<std::string>{requestLine(fpA), accepted("Pixel"),
                                                      result("Pixel", true, "approved", askedId(), fpA)}));
}

// From the moment the request is before the user until the approved
// connection is admitted, the connection counts as held: no stranger takes
// its place between the user's answer and the admission.
TEST_F(PairingTest, ARequestHoldsItsConnectionUntilTheApprovalIsCarriedOut) {
    auto coordinator = make(true, {});
    EXPECT_FALSE(coordinator->isAskingUser(1));
    auto outcome = startWaiting(*coordinator, request(fpALower, fpA));
    // startWaiting returns as soon as the request line is out, so the hold must be in place by
    // then, and for this generation alone.
    EXPECT_TRUE(coordinator->isAskingUser(1));
    EXPECT_FALSE(coordinator->isAskingUser(2));
    coordinator->respondToPairing(askedId(), true);
    EXPECT_EQ(outcome.get(), Outcome::approved);
    // The value was taken inside the admission hook, after the answer and before the request
    // returned.
    EXPECT_TRUE(heldWhenAdmitted_) << "held while the approval was carried out";
    EXPECT_FALSE(coordinator->isAskingUser(1));

    // A connection that closes while asking is held no longer.
    generation_ = 2;
    // The same coordinator asks again because generation 2 is a new connection, which has had no
    // decision yet.
    auto closing = startWaiting(*coordinator, request(fpALower, fpA));
    EXPECT_TRUE(coordinator->isAskingUser(2));
    coordinator->connectionClosed(2);
    EXPECT_FALSE(coordinator->isAskingUser(2));
    EXPECT_EQ(closing.get(), Outcome::closed);
}

TEST_F(PairingTest, AnswersForOtherIdentifiersAreIgnoredAndARejectedConnectionIsClosed) {
    auto coordinator = make(true, {});
    auto outcome = startWaiting(*coordinator, request(fpA, fpA));
    coordinator->respondToPairing("wrong-id", true);
    EXPECT_EQ(out_.lines().back(),
              "{\"event\":\"didadivu_pairing_response_ignored\",\"level\":\"warning\","
              "\"request_id\":\"wrong-id\",\"message\":\"no pending pairing request for this requestId\"}");
    // Twenty real milliseconds without a result show that the answer under a wrong identifier did
    // not end the wait.
    EXPECT_EQ(outcome.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    coordinator->respondToPairing(askedId(), false);
    EXPECT_EQ(outcome.get(), Outcome::rejected);
    EXPECT_FALSE(admitted_);
    EXPECT_EQ(sent(), (std::vector<std::string>{"PAIRING_REJECT Pairing rejected"}));
    // Read without the mutex: get() above has waited for the request to finish, so no hook is
    // writing any more.
    EXPECT_EQ(closed_, (std::vector<std::uint64_t>{1}));

    // The connection had its decision: asking again there prints nothing,
    // sends nothing and asks nobody.
    const auto linesBefore = out_.lines();
    // Called straight from the test's thread: a repeat returns at once, where a request that asked
    // again would block.
    EXPECT_EQ(coordinator->handlePairingRequest(request(fpA, fpA)), Outcome::repeated);
    EXPECT_EQ(out_.lines(), linesBefore);
    EXPECT_EQ(sent().size(), 1u);
    EXPECT_EQ(closed_.size(), 1u);
    EXPECT_EQ(repeats_, 1);

    // The device may ask again on a connection of its own (from another
    // address: the refused one cools down).
    ++generation_;
    auto r = request(fpA, fpA);
    r.remoteAddress = "192.0.2.9:4000";
    auto again = startWaiting(*coordinator, r);
    coordinator->respondToPairing(askedId(), true);
    EXPECT_EQ(again.get(), Outcome::approved);
    EXPECT_TRUE(admitted_);
}

// One decision per connection, whatever it was: a refused connection is
// closed after its reject, an admitted one is answered again without a line.
TEST_F(PairingTest, AConnectionGetsOnePairingDecision) {
    // fpB is blocked for the whole table. The row that claims fpB but presents fpA must still end
    // as a pin mismatch, so the claim is held against the certificate before the file has its say.
    writeTrust("{\"name\":\"Old\",\"fingerprint\":\"" + fpB + "\",\"blocked\":true}");
    struct Case {
        const char* label;
        bool requireApproval;
        std::optional<std::string> pin;
        std::optional<std::string> claimed;
        std::optional<std::string> presented;
        Outcome first;
        std::vector<std::string> firstSent;
        // An admitted connection gets the response again but not the monitor list; a refused one
        // gets nothing.
        std::vector<std::string> repeatSent;  // what each repeat sends
        bool closed;
    };
    const std::vector<Case> cases = {
        {"pin mismatch", false, fpB, fpA, fpA, Outcome::pinMismatch, {"PAIRING_REJECT PIN mismatch"}, {}, true},
        {"claim differs from the certificate",
         true,
         std::nullopt,
         fpB,
         fpA,
         Outcome::pinMismatch,
         {"PAIRING_REJECT PIN mismatch"},
         {},
         true},
        {"blocked", true, std::nullopt, fpB, fpB, Outcome::blocked, {"PAIRING_REJECT Device is blocked"}, {}, true},
        {"approved",
         false,
         std::nullopt,
         fpA,
         fpA,
         Outcome::approved,
         {"PAIRING_RESPONSE", "MONITOR_LIST"},
         {"PAIRING_RESPONSE"},
         false},
        {"approved under the pin",
         false,
         fpA,
         fpA,
         fpA,
         Outcome::approved,
         {"PAIRING_RESPONSE", "CLIPBOARD+MONITOR_LIST"},
         {"PAIRING_RESPONSE"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        sent_.clear();
        closed_.clear();
        repeats_ = 0;
        // The generation stays 1, so it takes a new coordinator to start a row with no decision on
        // record for that connection.
        auto coordinator = make(c.requireApproval, c.pin);
        EXPECT_EQ(coordinator->handlePairingRequest(request(c.claimed, c.presented)), c.first);
        EXPECT_EQ(sent(), c.firstSent);
        const auto lines = out_.lines();
        for (int i = 0; i < 100; ++i)
            EXPECT_EQ(coordinator->handlePairingRequest(request(c.claimed, c.presented)), Outcome::repeated);
        EXPECT_EQ(out_.lines(), lines);
        EXPECT_EQ(repeats_, 100);
        std::vector<std::string> expected = c.firstSent;
        // In the approved row, for example, the two first messages are followed by 100 responses,
        // 102 entries in all; a refused row stays at its single reject.
        for (int i = 0; i < 100; ++i) expected.insert(expected.end(), c.repeatSent.begin(), c.repeatSent.end());
        EXPECT_EQ(sent(), expected);
        // A refused connection is closed exactly once, after the first decision; the hundred
        // repeats must not close it again.
        EXPECT_EQ(closed_, c.closed ? std::vector<std::uint64_t>{1} : std::vector<std::uint64_t>{});
    }
}

TEST_F(PairingTest, RejectionAndTimeout) {
    {
        auto coordinator = make(true, {});
        auto outcome = startWaiting(*coordinator, request(fpA, fpA));
        coordinator->respondToPairing(askedId(), false);
        EXPECT_EQ(outcome.get(), Outcome::rejected);
        EXPECT_FALSE(admitted_);
        EXPECT_EQ(sent(), std::vector<std::string>{"PAIRING_REJECT Pairing rejected"});
        EXPECT_EQ(out_.lines().back(), result("Pixel", false, "rejected", askedId(), fpA));
    }
    {
        sent_.clear();
        // Connection 1 already had its decision from the coordinator above, so the second half
        // needs a new one.
        auto coordinator = make(true, {});
        auto outcome = startWaiting(*coordinator, request(fpA, fpA));
        // The limit is 30 s. At 29 s the request must still wait, checked for 50 real
        // milliseconds; the next second reaches the limit exactly, and that already counts as
        // timed out.
        clock_->advance(std::chrono::seconds(29));
        EXPECT_EQ(outcome.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
        clock_->advance(std::chrono::seconds(1));
        EXPECT_EQ(outcome.get(), Outcome::timeout);
        EXPECT_EQ(sent(), std::vector<std::string>{"PAIRING_REJECT Pairing approval timed out"});
        EXPECT_EQ(out_.lines().back(), result("Pixel", false, "timeout", askedId(), fpA));
        // A late answer finds nobody waiting.
        coordinator->respondToPairing(askedId(), true);
        EXPECT_NE(out_.lines().back().find("didadivu_pairing_response_ignored"), std::string::npos);
    }
}

TEST_F(PairingTest, WithoutACertificateTheUserIsAskedEvenForATrustedFingerprint) {
    // The file trusts fpA, but the client merely claims it and shows no certificate. The claim is
    // not enough to be let in, and the request line must say that the fingerprint is not verified.
    writeTrust("{\"name\":\"Pixel\",\"fingerprint\":\"" + fpA + "\"}");
    auto coordinator = make(true, {});
    auto outcome = startWaiting(*coordinator, request(fpA, std::nullopt));
    EXPECT_EQ(out_.lines().front(), requestLine(fpA, false));
    coordinator->respondToPairing(askedId(), false);
    EXPECT_EQ(outcome.get(), Outcome::rejected);
}

TEST_F(PairingTest, ADecisionForAReplacedConnectionAdmitsNobody) {
    for (bool approve : {true, false}) {
        SCOPED_TRACE(approve);
        sent_.clear();
        admitted_ = false;
        auto coordinator = make(true, {});
        auto outcome = startWaiting(*coordinator, request(fpA, fpA));
        const auto linesBefore = out_.lines().size();
        // The coordinator is not told through connectionReplaced, so the wait goes on until the
        // answer. It then finds another generation current, and the outcome is stale where an
        // announced replacement would give replaced.
        ++generation_;  // a newer connection was accepted meanwhile
        coordinator->respondToPairing(askedId(), approve);
        EXPECT_EQ(outcome.get(), Outcome::stale);
        EXPECT_FALSE(admitted_);
        EXPECT_TRUE(sent().empty());  // nothing reaches the newer connection
        // The result records no trust, and the user learns the decision
        // reached nobody because the connection was replaced.
        const auto lines = out_.lines();
        // Two lines, in this order: the result and the notice that the answer was ignored. They
        // are the same for a yes and a no.
        ASSERT_EQ(lines.size(), linesBefore + 2);
        EXPECT_EQ(lines[linesBefore], result("Pixel", false, "replaced", askedId(), fpA));
        EXPECT_EQ(lines.back(),
                  ignored(std::string(DidadivuDiagnostics::HostEvents::pairingConnectionReplacedMessage)));
    }
}

TEST_F(PairingTest, AFailedResponseDoesNotAdmit) {
    failResponse_ = true;
    auto coordinator = make(false, {});
    // The throw from the send hook is caught by the coordinator and becomes an outcome of its own,
    // so it must not reach the caller.
    EXPECT_EQ(coordinator->handlePairingRequest(request(fpA, fpA)), Outcome::responseFailed);
    EXPECT_FALSE(admitted_);
    // The warning is the single line: neither an accepted line nor a result may claim a pairing
    // that the client was not told of.
    EXPECT_EQ(out_.lines(), std::vector<std::string>{"{\"event\":\"didadivu_real_msquic_pairing_response_send_failed\","
                                                     "\"level\":\"warning\",\"message\":\"stream closed\"}"});
}

TEST_F(PairingTest, DeviceNamesAreWrittenAsValidJSON) {
    auto coordinator = make(true, {});
    // Holds quotes and a line break, which the line builders above cannot express; that is why
    // this test parses the lines and compares the value.
    const std::string name = "Ann's \"phone\"\nline";
    DidadivuHost::Pairing::PairingRequest r = request(fpA, fpA, name);
    // Captures by reference, which holds as long as get() is reached before the coordinator and
    // the request go out of scope.
    auto outcome = std::async(std::launch::async, [&] { return coordinator->handlePairingRequest(r); });
    ASSERT_TRUE(HostPartsTest::eventually([this] { return !out_.lines().empty(); }));
    coordinator->respondToPairing(askedId(), false);
    outcome.get();
    for (const auto& line : out_.lines()) {
        // Both the request line and the result line carry the name; at() throws if one of them
        // lacks it.
        const auto parsed = nlohmann::json::parse(line);
        EXPECT_EQ(parsed.at("deviceName"), name);
    }
}

TEST_F(PairingTest, CancelEndsAWaitingRequest) {
    auto coordinator = make(true, {});
    auto outcome = startWaiting(*coordinator, request(fpA, fpA));
    // Cancelling is reported as a timeout, although the clock has not moved.
    coordinator->cancelPendingRequests();
    EXPECT_EQ(outcome.get(), Outcome::timeout);
}

// The wait belongs to the asking connection: a newer connection or the end
// of that one ends it at once (no clock moves here), nothing reaches the
// client, and a later answer is told why it reached nobody.
TEST_F(PairingTest, AWaitEndsAsSoonAsItsConnectionIsReplacedOrCloses) {
    struct Case {
        const char* name;
        // Ends the wait that the loop has started, by telling the coordinator about a connection
        // or by answering.
        std::function<void(DidadivuHost::Pairing::PairingCoordinator&)> end;
        Outcome outcome;
        std::string reason;
        std::string_view lateAnswerMessage;
    };
    const std::vector<Case> cases = {
        {"replaced",
         [this](DidadivuHost::Pairing::PairingCoordinator& c) { c.connectionReplaced(generation_.load() + 1); },
         Outcome::replaced, "replaced", DidadivuDiagnostics::HostEvents::pairingConnectionReplacedMessage},
        {"closed", [this](DidadivuHost::Pairing::PairingCoordinator& c) { c.connectionClosed(generation_.load()); },
         Outcome::closed, "closed", DidadivuDiagnostics::HostEvents::pairingConnectionClosedMessage},
        {"an older connection closed",
         [this](DidadivuHost::Pairing::PairingCoordinator& c) {
             // The close of an earlier connection must leave this wait alone. The rejected outcome
             // proves that it did: the answer that follows still found the request waiting.
             c.connectionClosed(generation_.load() - 1);
             c.respondToPairing(askedId(), false);
         },
         Outcome::rejected, "rejected", DidadivuDiagnostics::HostEvents::noPendingPairingRequestMessage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sent_.clear();
        // Raised before the wait, so the older connection of the last row, generation_ - 1, is a
        // number that was in use.
        ++generation_;
        auto coordinator = make(true, {});
        const auto before = out_.lines().size();
        auto outcome = startWaiting(*coordinator, request(fpA, fpA));
        c.end(*coordinator);
        ASSERT_EQ(outcome.wait_for(std::chrono::seconds(10)), std::future_status::ready);  // never on the clock
        EXPECT_EQ(outcome.get(), c.outcome);
        EXPECT_FALSE(admitted_);
        auto lines = out_.lines();
        // The request line and the result, and nothing else.
        ASSERT_EQ(lines.size(), before + 2);
        EXPECT_EQ(lines.back(), result("Pixel", false, c.reason, askedId(), fpA));
        // In the last row the user's answer has been spent and a reject was sent, so the checks on
        // silence and on a late answer do not apply.
        if (c.outcome == Outcome::rejected) continue;
        EXPECT_TRUE(sent().empty());
        // The answer is a yes on purpose: even an approval must not admit a client whose wait is
        // over.
        coordinator->respondToPairing(askedId(), true);
        EXPECT_FALSE(admitted_);
        EXPECT_EQ(out_.lines().back(), ignored(std::string(c.lateAnswerMessage)));
    }
}

TEST_F(PairingTest, ARequestOfAConnectionAlreadyGoneIsNotShownToTheUser) {
    for (bool replaced : {true, false}) {
        SCOPED_TRACE(replaced ? "replaced" : "closed");
        sent_.clear();
        auto coordinator = make(true, {});
        if (replaced) {
            // The coordinator hears of the replacement or the close before the request reaches it,
            // as when a connection goes away while its request is on the way.
            coordinator->connectionReplaced(generation_.load() + 1);
        } else {
            coordinator->connectionClosed(generation_.load());
        }
        const auto before = out_.lines().size();
        DidadivuHost::Pairing::PairingRequest gone = request(fpA, fpA);
        gone.remoteAddress = "192.0.2.5:50123";
        // Must return at once on the test's thread; if the user were asked, the call would block.
        EXPECT_EQ(coordinator->handlePairingRequest(gone), replaced ? Outcome::replaced : Outcome::closed);
        const auto lines = out_.lines();
        ASSERT_EQ(lines.size(), before + 1);  // no request line; no requestId: nobody was asked
        EXPECT_EQ(lines.back(), result("Pixel", false, replaced ? "replaced" : "closed", std::nullopt, fpA));
        EXPECT_TRUE(sent().empty());

        // Nobody was asked, so the address is not held back: its next
        // connection is asked about at once.
        if (replaced) ++generation_;
        // The request still holds the old number, so the field is renewed by hand and has to equal
        // generation_ for the admission. In the first round the counter is 1 and the announced
        // replacement 2; the line above moves it to 2 and this one to 3, a connection not heard of
        // before.
        gone.connectionGeneration = ++generation_;
        auto next = startWaiting(*coordinator, gone);
        coordinator->respondToPairing(askedId(), true);
        EXPECT_EQ(next.get(), Outcome::approved);
    }
}

TEST_F(PairingTest, TheRequestLineSaysWhetherTheFingerprintIsProvenAndWhoAsks) {
    struct Case {
        // Without a certificate the claimed text, here "00:11", is shown instead, marked as not
        // verified.
        std::optional<std::string> presented;
        std::string address;
        std::string shown;  // the fingerprint the line shows
        bool verified;
    };
    const std::vector<Case> cases = {
        {fpA, "192.0.2.5:50123", fpA, true},
        {std::nullopt, "[2001:db8::1]:50123", "00:11", false},
    };
    std::vector<std::string> ids;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        auto coordinator = make(true, {});
        const auto before = out_.lines().size();
        DidadivuHost::Pairing::PairingRequest r =
            request(c.presented ? *c.presented : std::string("00:11"), c.presented);
        r.remoteAddress = c.address;
        auto outcome = startWaiting(*coordinator, r);
        // The first line after the earlier ones must be the request line, with the address written
        // exactly as it came, port and brackets included.
        EXPECT_EQ(out_.lines().at(before), requestLine(c.shown, c.verified, c.address));
        // The identifier is a new UUID, written in upper case.
        const std::string id = askedId();
        const auto parsed = Support::Uuid::parse(id);
        ASSERT_TRUE(parsed.has_value()) << id;
        // Parsing and writing it again gives the same text, so the printed form has the case and
        // layout that Uuid itself writes.
        EXPECT_EQ(parsed->string(), id);
        // Compared with the identifiers of the earlier rows, so an answer cannot fit two requests.
        for (const std::string& earlier : ids) EXPECT_NE(id, earlier);
        ids.push_back(id);
        coordinator->respondToPairing(askedId(), true);
        EXPECT_EQ(outcome.get(), Outcome::approved);
    }
}

// After a blocked answer, or a request the user saw that ended without an
// approval (rejected, timed out, its connection closed or replaced before the
// answer), the same address (any port) may not ask the user again for 30
// seconds.
TEST_F(PairingTest, ARefusedAddressIsNotAskedAboutAgainForThirtySeconds) {
    const std::string blockedB = "{\"name\":\"Old\",\"fingerprint\":\"" + fpB + "\",\"blocked\":true}";
    struct Case {
        const char* name;
        // Each entry runs one refusal to its end and collects the outcome, so the loop below
        // starts from a coordinator on which nothing waits.
        std::function<void(DidadivuHost::Pairing::PairingCoordinator&)> refuse;  // one refusal from 192.0.2.5:50123
    };
    // Each request is another connection.
    auto askFrom = [this](const std::string& address, std::optional<std::string> presented = fpA) {
        // A new generation for each call; otherwise the coordinator would answer as to a repeat on
        // the same connection and the cooldown would not be reached.
        ++generation_;
        DidadivuHost::Pairing::PairingRequest r = request(presented.value_or(fpA), presented);
        r.remoteAddress = address;
        return r;
    };
    const std::vector<Case> cases = {
        {"rejected",
         [&](DidadivuHost::Pairing::PairingCoordinator& c) {
             auto outcome = startWaiting(c, askFrom("192.0.2.5:50123"));
             c.respondToPairing(askedId(), false);
             EXPECT_EQ(outcome.get(), Outcome::rejected);
         }},
        {"timed out",
         [&](DidadivuHost::Pairing::PairingCoordinator& c) {
             auto outcome = startWaiting(c, askFrom("192.0.2.5:50123"));
             // Equals the default time limit, so the wait ends here and the period of the address
             // starts at this moment.
             clock_->advance(std::chrono::seconds(30));
             EXPECT_EQ(outcome.get(), Outcome::timeout);
         }},
        {"blocked",
         [&](DidadivuHost::Pairing::PairingCoordinator& c) {
             // Nobody is asked in this case, and yet the address must cool down as after a user's
             // no.
             EXPECT_EQ(c.handlePairingRequest(askFrom("192.0.2.5:50123", fpB)), Outcome::blocked);
         }},
        // The client hangs up before the answer; its next connection asks.
        {"closed",
         [&](DidadivuHost::Pairing::PairingCoordinator& c) {
             auto outcome = startWaiting(c, askFrom("192.0.2.5:50123"));
             c.connectionClosed(generation_.load());
             EXPECT_EQ(outcome.get(), Outcome::closed);
             ++generation_;
         }},
        {"replaced",
         [&](DidadivuHost::Pairing::PairingCoordinator& c) {
             auto outcome = startWaiting(c, askFrom("192.0.2.5:50123"));
             c.connectionReplaced(generation_.load() + 1);
             EXPECT_EQ(outcome.get(), Outcome::replaced);
             // Brings the counter up to the generation announced above, so that the next request
             // comes from a still newer connection.
             ++generation_;
         }},
        // The user's "no" reaches a connection that was replaced meanwhile.
        {"rejected after a replacement",
         [&](DidadivuHost::Pairing::PairingCoordinator& c) {
             auto outcome = startWaiting(c, askFrom("192.0.2.5:50123"));
             ++generation_;
             c.respondToPairing(askedId(), false);
             EXPECT_EQ(outcome.get(), Outcome::stale);
             // Told after the answer, so that the outcome is stale and not replaced; the address
             // must cool down just the same.
             c.connectionReplaced(generation_.load());
         }},
    };
    writeTrust(blockedB);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto coordinator = make(true, {});
        c.refuse(*coordinator);
        // Counted from the refusal, the clock stands at 10 s here, at 29 s for the second try and
        // at 30 s for the last, when the address may ask again.
        clock_->advance(std::chrono::seconds(10));

        // The same IP from another port, even without a certificate: refused
        // without a request line.
        sent_.clear();
        const auto requestsBefore = requestLines();
        // No certificate and another port: the cooldown goes by the IP alone.
        EXPECT_EQ(coordinator->handlePairingRequest(askFrom("192.0.2.5:60000", std::nullopt)), Outcome::cooldown);
        EXPECT_EQ(requestLines(), requestsBefore);
        EXPECT_EQ(sent(), std::vector<std::string>{"PAIRING_REJECT Pairing was refused recently; try again later"});
        // The line has neither a requestId nor a fingerprint, since nobody was asked and no
        // certificate was shown.
        EXPECT_EQ(out_.lines().back(), result("Pixel", false, "cooldown"));

        // Another address is asked at once.
        auto other = startWaiting(*coordinator, askFrom("192.0.2.6:50123"));
        coordinator->respondToPairing(askedId(), true);
        EXPECT_EQ(other.get(), Outcome::approved);

        // A refusal without asking does not lengthen the period: 30 s after
        // the refusal the address is asked again.
        clock_->advance(std::chrono::seconds(19));
        // If this attempt or the one at 10 s restarted the period, the request at 30 s would be
        // refused as well.
        EXPECT_EQ(coordinator->handlePairingRequest(askFrom("192.0.2.5:50123")), Outcome::cooldown);
        clock_->advance(std::chrono::seconds(1));
        auto again = startWaiting(*coordinator, askFrom("192.0.2.5:50123"));
        coordinator->respondToPairing(askedId(), true);
        EXPECT_EQ(again.get(), Outcome::approved);
    }
}

// ---- the unanswered-request budget across addresses ----

class PairingBudgetTest : public PairingTest {
protected:
    // A new connection from `address` asks; none when it was asked about
    // (the request waits in `waiting`), else the outcome it was refused with.
    std::optional<Outcome> ask(DidadivuHost::Pairing::PairingCoordinator& coordinator, const std::string& address,
                               std::optional<std::string> presented = std::nullopt) {
        ++generation_;
        // Without a certificate the request claims fpB and proves nothing, so it is one that would
        // have to go before the user.
        DidadivuHost::Pairing::PairingRequest r = request(presented.value_or(fpB), presented);
        r.remoteAddress = address;
        const auto before = requestLines();
        // Kept in a member for leave() and answer() to collect. Assigning over an unfinished
        // std::async future waits for it, so a request that was asked about has to be ended before
        // the next ask().
        waiting_ = std::async(std::launch::async, [&coordinator, r] { return coordinator.handlePairingRequest(r); });
        EXPECT_TRUE(HostPartsTest::eventually([&] {
            // Ends on whichever comes first: a new request line means the user was asked, a
            // finished call means the request was decided without asking.
            return requestLines() > before || waiting_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        }));
        // An empty result leaves the request waiting, and the caller still has to end it;
        // otherwise the future is used up by the line below.
        if (requestLines() > before) return std::nullopt;
        return waiting_.get();
    }
    // The connection of the waiting request goes away after `after`.
    Outcome leave(DidadivuHost::Pairing::PairingCoordinator& coordinator,
                  std::chrono::milliseconds after = std::chrono::milliseconds(300)) {
        // The clock moves first, so the end of the request is dated `after` later than its start.
        // The tests count on these dates when the window of the budget slides.
        clock_->advance(after);
        coordinator.connectionClosed(generation_.load());
        return waiting_.get();
    }
    Outcome answer(DidadivuHost::Pairing::PairingCoordinator& coordinator, bool approve) {
        coordinator.respondToPairing(askedId(), approve);
        return waiting_.get();
    }
    std::vector<nlohmann::json> linesOf(std::string_view event) const {
        std::vector<nlohmann::json> found;
        for (const auto& line : out_.lines()) {
            auto parsed = nlohmann::json::parse(line);
            if (parsed.value("event", "") == event) found.push_back(std::move(parsed));
        }
        return found;
    }
    static std::string address(int i) { return "192.0.2." + std::to_string(i) + ":50123"; }

    std::future<Outcome> waiting_;
};

// 50 strangers from 50 addresses ask in turn and each leaves 300 ms later:
// the first five are put before the user, the rest are refused at once with
// a reason the client can show, and no line is printed per refusal. Once the
// first unanswered request is a minute old the user is asked again, and one
// line says how many were refused meanwhile.
TEST_F(PairingBudgetTest, FiftyAddressesAskingInTurnAndLeavingPutFiveAlertsBeforeTheUser) {
    auto coordinator = make(true, {});
    int asked = 0;
    for (int i = 1; i <= 50; ++i) {
        SCOPED_TRACE(i);
        sent_.clear();
        const auto linesBefore = out_.lines().size();
        // Each stranger comes from an address of its own, so the cooldown plays no part and the
        // refusals come from the budget alone.
        const auto refused = ask(*coordinator, address(i));
        if (!refused) {
            ++asked;
            // The five ends fall at 0.3, 0.6, 0.9, 1.2 and 1.5 s.
            EXPECT_EQ(leave(*coordinator), Outcome::closed);
            continue;
        }
        EXPECT_EQ(*refused, Outcome::budgetSpent);
        EXPECT_EQ(out_.lines().size(), linesBefore);
        ASSERT_EQ(sent().size(), 1u);
        // rfind with position 0 tests for a beginning. The number of seconds changes during the
        // loop, so the exact text is checked once, after it.
        EXPECT_EQ(sent()[0].rfind("PAIRING_REJECT Too many pairing requests went unanswered; try again in ", 0), 0u)
            << sent()[0];
        EXPECT_EQ(closed_.back(), generation_.load());  // its one decision; the connection is closed
        // A refused stranger takes 300 ms as well, so the 50 rounds last 15 s in all.
        clock_->advance(std::chrono::milliseconds(300));
    }
    EXPECT_EQ(asked, 5);
    EXPECT_EQ(requestLines(), 5u);
    EXPECT_TRUE(linesOf(DidadivuDiagnostics::HostEvents::Name::pairingRequestsRefused).empty());

    // The sixth asked 1.5 s in, with the first end 0.3 s in: 58.8 s left,
    // rounded up. Now, 15 s in, 45.3 s are left.
    sent_.clear();
    EXPECT_EQ(ask(*coordinator, address(51)), Outcome::budgetSpent);
    EXPECT_EQ(sent(),
              std::vector<std::string>{"PAIRING_REJECT Too many pairing requests went unanswered; try again in 46 s"});

    // Just before the first end is a minute old: still refused.
    clock_->advance(std::chrono::milliseconds(60300 - 15000 - 1));
    EXPECT_EQ(ask(*coordinator, address(52)), Outcome::budgetSpent);
    clock_->advance(std::chrono::milliseconds(1));
    ASSERT_EQ(ask(*coordinator, address(53)), std::nullopt);
    const auto told = linesOf(DidadivuDiagnostics::HostEvents::Name::pairingRequestsRefused);
    ASSERT_EQ(told.size(), 1u);
    // The 47 are the 45 refused in the loop and those from addresses 51 and 52.
    EXPECT_EQ(told[0].dump(),
              R"({"event":"didadivu_pairing_requests_refused","level":"warning","message":"pairing requests of )"
              R"(devices without a trusted certificate were refused without asking: too many requests went )"
              R"(unanswered","refused":"47","unanswered":"5","window_seconds":"60"})");
    EXPECT_EQ(answer(*coordinator, true), Outcome::approved);

    // Only the first end aged out, so one more unanswered request now spends
    // the budget again.
    ASSERT_EQ(ask(*coordinator, address(54)), std::nullopt);
    EXPECT_EQ(leave(*coordinator, std::chrono::milliseconds(0)), Outcome::closed);
    EXPECT_EQ(ask(*coordinator, address(55)), Outcome::budgetSpent);
    // Five from the loop and the two from addresses 53 and 54.
    EXPECT_EQ(requestLines(), 7u);
}

// Each way a request ends without the user's answer uses the budget; the
// user's own answers, also those that reached a replaced connection, do not.
TEST_F(PairingBudgetTest, OnlyRequestsThatEndWithoutTheUsersAnswerUseTheBudget) {
    struct Case {
        const char* name;
        // Ends the request that ask() left waiting and returns its outcome.
        std::function<Outcome(DidadivuHost::Pairing::PairingCoordinator&)> end;
        Outcome outcome;
        bool usesBudget;
    };
    const std::vector<Case> cases = {
        {"closed", [&](auto& c) { return leave(c); }, Outcome::closed, true},
        {"replaced",
         [&](auto& c) {
             // Announces the number that the next ask() will take, so generation_ itself stays as
             // it is.
             c.connectionReplaced(generation_.load() + 1);
             return waiting_.get();
         },
         Outcome::replaced, true},
        {"timed out",
         [&](auto&) {
             // Matches the limit of one second that the loop gives to make().
             clock_->advance(std::chrono::seconds(1));
             return waiting_.get();
         },
         Outcome::timeout, true},
        {"rejected", [&](auto& c) { return answer(c, false); }, Outcome::rejected, false},
        {"approved", [&](auto& c) { return answer(c, true); }, Outcome::approved, false},
        {"answered after a replacement",
         [&](auto& c) {
             // The connection changed unannounced, so the user did answer, although the answer
             // reached nobody; such a request is free of charge.
             ++generation_;
             return answer(c, false);
         },
         Outcome::stale, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With a short limit the five timeouts end within 5 s, well inside the 60 s window. With
        // the default of 30 s the first would be 120 s old when the fifth ends, and the budget
        // would not be spent.
        auto coordinator = make(true, {}, std::chrono::seconds(1));
        for (int i = 1; i <= 5; ++i) {
            ASSERT_EQ(ask(*coordinator, address(i)), std::nullopt);
            EXPECT_EQ(c.end(*coordinator), c.outcome);
        }
        const auto next = ask(*coordinator, address(6));
        if (c.usesBudget) {
            EXPECT_EQ(next, Outcome::budgetSpent);
            // The refused request has already been collected by ask(), so there is nothing left to
            // answer.
            continue;
        }
        ASSERT_EQ(next, std::nullopt);
        EXPECT_EQ(answer(*coordinator, true), Outcome::approved);
    }
}

// Strangers ask and wait while the user rejects each alert; four more leave
// before an answer. The user's phone, asking after all of them, is still put
// before the user.
TEST_F(PairingBudgetTest, StrangersTheUserRejectsUseNoneOfTheBudgetAndThePhoneStillAsks) {
    auto coordinator = make(true, {});
    // Four of the five places are taken, so a single rejection that counted would spend the budget
    // and stop the loop below.
    for (int i = 1; i <= 4; ++i) {
        ASSERT_EQ(ask(*coordinator, address(i)), std::nullopt);
        EXPECT_EQ(leave(*coordinator), Outcome::closed);
    }
    for (int i = 10; i < 40; ++i) {
        ASSERT_EQ(ask(*coordinator, address(i)), std::nullopt) << i;
        // The thirty rejections take 30 s, so the four unanswered ends are still inside the window
        // when the phone asks.
        clock_->advance(std::chrono::seconds(1));
        EXPECT_EQ(answer(*coordinator, false), Outcome::rejected);
    }
    ASSERT_EQ(ask(*coordinator, "198.51.100.7:40000", fpA), std::nullopt);
    EXPECT_EQ(answer(*coordinator, true), Outcome::approved);
    EXPECT_TRUE(admitted_);
    // Four that left, thirty that were rejected and the phone.
    EXPECT_EQ(requestLines(), 35u);
}

// While the budget is spent a trusted device is let in, a blocked one is told
// so and a pin is still checked; only requests that would ask the user are
// refused for the budget.
TEST_F(PairingBudgetTest, OnlyRequestsThatWouldAskTheUserAreRefusedForTheBudget) {
    writeTrust("{\"name\":\"Pixel\",\"fingerprint\":\"" + fpA + "\"}");
    auto coordinator = make(true, {});
    for (int i = 1; i <= 5; ++i) {
        ASSERT_EQ(ask(*coordinator, address(i)), std::nullopt);
        EXPECT_EQ(leave(*coordinator), Outcome::closed);
    }
    // Five unanswered requests have spent the budget, and the sixth is the first to be refused for
    // it.
    EXPECT_EQ(ask(*coordinator, address(6)), Outcome::budgetSpent);
    EXPECT_EQ(ask(*coordinator, address(7), fpB), Outcome::budgetSpent);  // an unknown certificate
    // The trusted device, even from an address that is cooling down.
    EXPECT_EQ(ask(*coordinator, address(5), fpA), Outcome::trusted);
    EXPECT_TRUE(admitted_);
    // Rewritten while the coordinator lives: the new entry has to apply to the very next request,
    // so the file cannot be read once at the start.
    writeTrust("{\"name\":\"Old\",\"fingerprint\":\"" + fpB + "\",\"blocked\":true}");
    EXPECT_EQ(ask(*coordinator, address(8), fpB), Outcome::blocked);

    // A host that asks nobody has no budget to spend.
    auto open = make(false, {});
    // Twenty is well above the budget of five. They are approved without a request line, so ask()
    // returns the outcome each time.
    for (int i = 1; i <= 20; ++i) EXPECT_EQ(ask(*open, address(i)), Outcome::approved);
}

// The count of a spell is told once: when a connection comes after the spell
// is over, or when the host stops while it lasts; a spell that refused
// nobody prints nothing.
TEST_F(PairingBudgetTest, TheRefusalsOfASpellAreToldOnce) {
    const auto refusedLines = [this] { return linesOf(DidadivuDiagnostics::HostEvents::Name::pairingRequestsRefused); };
    auto coordinator = make(true, {});
    const auto spend = [&] {
        for (int i = 1; i <= 5; ++i) {
            // A failed ASSERT in this lambda ends the lambda and not the test. The same five
            // addresses can be used for each spell because at least 60 s, twice the cooldown, pass
            // between them.
            ASSERT_EQ(ask(*coordinator, address(i)), std::nullopt);
            EXPECT_EQ(leave(*coordinator), Outcome::closed);
        }
    };
    spend();
    // The last of the five ends is now exactly 60 s old, so the window is empty and the next spell
    // starts from nothing.
    clock_->advance(std::chrono::seconds(60));
    // Announcing a newer connection is what makes the coordinator look whether a spell is over.
    coordinator->connectionReplaced(++generation_);
    EXPECT_TRUE(refusedLines().empty());  // nobody was refused

    spend();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ask(*coordinator, address(20 + i)), Outcome::budgetSpent);
    coordinator->connectionReplaced(++generation_);
    EXPECT_TRUE(refusedLines().empty());  // the spell lasts
    clock_->advance(std::chrono::seconds(60));
    coordinator->connectionReplaced(++generation_);
    // The second announcement must find the count already told.
    coordinator->connectionReplaced(++generation_);
    ASSERT_EQ(refusedLines().size(), 1u);
    // The count is printed as text, so it is compared with a string.
    EXPECT_EQ(refusedLines()[0]["refused"], "3");

    spend();
    EXPECT_EQ(ask(*coordinator, address(30)), Outcome::budgetSpent);
    // Stands for the host stopping: the count is told though the spell is not over, and the second
    // call below has nothing left to tell.
    coordinator->cancelPendingRequests();
    ASSERT_EQ(refusedLines().size(), 2u);
    EXPECT_EQ(refusedLines()[1]["refused"], "1");
    coordinator->cancelPendingRequests();
    EXPECT_EQ(refusedLines().size(), 2u);
}

TEST(UnansweredRequestBudget, AtMostTheBudgetEndsUnansweredInAnyWindow) {
    auto clock = std::make_shared<Fakes::ManualClock>();
    // Three unanswered ends are allowed within 60 s.
    DidadivuHost::Pairing::UnansweredRequestBudget budget(clock, 3, std::chrono::seconds(60));
    EXPECT_EQ(budget.refuseRequest(), std::nullopt);
    for (int i = 0; i < 3; ++i) {
        // An empty result means that the user may be asked. Asking this uses nothing; a place is
        // taken when noteUnanswered() dates an end.
        EXPECT_EQ(budget.refuseRequest(), std::nullopt);
        budget.noteUnanswered();
        clock->advance(std::chrono::seconds(10));
    }
    // Ends at 0, 10 and 20 s; now 30 s: spent until the first is 60 s old.
    EXPECT_EQ(budget.refuseRequest(), std::optional<Support::Clock::Duration>(std::chrono::seconds(30)));
    EXPECT_EQ(budget.takeRefusedCount(), std::nullopt);                       // the spell lasts
    // Taking the count clears it, so this refusal does not turn up again in the count taken at the
    // end.
    EXPECT_EQ(budget.takeRefusedCount(true), std::optional<std::size_t>(1));  // told when the host stops
    clock->advance(std::chrono::seconds(30));
    EXPECT_EQ(budget.refuseRequest(), std::nullopt);
    // The window slides: one more end spends it until the one of 10 s is 60 s old.
    budget.noteUnanswered();
    // At 60 s the window holds the ends of 10, 20 and 60 s; the oldest leaves at 70 s, so 10 s
    // remain.
    EXPECT_EQ(budget.refuseRequest(), std::optional<Support::Clock::Duration>(std::chrono::seconds(10)));
    clock->advance(std::chrono::seconds(10));
    EXPECT_EQ(budget.refuseRequest(), std::nullopt);
    // At 70 s two ends are left and the spell is over, so the count comes without being forced:
    // one, the refusal made at 60 s.
    EXPECT_EQ(budget.takeRefusedCount(), std::optional<std::size_t>(1));
    EXPECT_EQ(budget.takeRefusedCount(), std::nullopt);
}

TEST(PairingCooldown, AddressesAreComparedByTheirIP) {
    struct Case {
        std::string address;
        std::string host;
    };
    // The port must be told apart from the colons of an IPv6 address: in brackets the host ends at
    // the bracket, a single colon starts a port, and several colons without brackets are left
    // whole. An IPv4 address in IPv6 form is not turned into its short form.
    const std::vector<Case> cases = {
        {"192.0.2.5:50123", "192.0.2.5"},
        {"[2001:db8::1]:50123", "2001:db8::1"},
        {"[::ffff:192.0.2.5]:1", "::ffff:192.0.2.5"},
        {"192.0.2.5", "192.0.2.5"},
        {"2001:db8::1", "2001:db8::1"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DidadivuHost::Pairing::PairingCooldown::hostOf(c.address), c.host) << c.address;

    auto clock = std::make_shared<Fakes::ManualClock>();
    DidadivuHost::Pairing::PairingCooldown cooldown(clock);
    // A refusal without an address must leave no entry; otherwise clients whose address is unknown
    // would hold each other back.
    cooldown.noteRefusal("");
    EXPECT_FALSE(cooldown.isCoolingDown(""));  // an unknown address is never held back
    cooldown.noteRefusal("[2001:db8::1]:50123");
    // Noted with one port and asked with another, so the entry is kept under the IP.
    EXPECT_TRUE(cooldown.isCoolingDown("[2001:db8::1]:1"));
    EXPECT_FALSE(cooldown.isCoolingDown("[2001:db8::2]:50123"));
}

TEST(PairingCooldown, TheTableIsBoundedAndDropsTheEntryClosestToItsEnd) {
    auto clock = std::make_shared<Fakes::ManualClock>();
    // Entries last 30 s and the table holds four.
    DidadivuHost::Pairing::PairingCooldown cooldown(clock, std::chrono::seconds(30), 4);
    for (int i = 0; i < 4; ++i) {
        // Noted at 0, 1, 2 and 3 s, so the entries end at 30, 31, 32 and 33 s and the first one is
        // the next to end.
        cooldown.noteRefusal("10.0.0." + std::to_string(i) + ":1");
        clock->advance(std::chrono::seconds(1));
    }
    EXPECT_EQ(cooldown.size(), 4u);
    cooldown.noteRefusal("10.0.0.9:1");  // full: 10.0.0.0 ends first and goes
    EXPECT_EQ(cooldown.size(), 4u);
    EXPECT_FALSE(cooldown.isCoolingDown("10.0.0.0:1"));
    for (const char* held : {"10.0.0.1:1", "10.0.0.2:1", "10.0.0.3:1", "10.0.0.9:1"})
        EXPECT_TRUE(cooldown.isCoolingDown(held)) << held;
    // A flood of new addresses never grows it.
    for (int i = 0; i < 1000; ++i)
        cooldown.noteRefusal("172.16." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ":9");
    EXPECT_EQ(cooldown.size(), 4u);
    clock->advance(std::chrono::seconds(30));
    // The last address of the flood: i = 999 gives 999 / 250 = 3 and 999 % 250 = 249. Its entry
    // was the newest, and after exactly 30 s it no longer holds.
    EXPECT_FALSE(cooldown.isCoolingDown("172.16.3.249:9"));
}

TEST(PairingDecisionWaiter, RealClockTimesOut) {
    // Uses the system clock with a 20 ms limit, so the waiter is also seen to wake by itself,
    // without a manual clock being moved.
    DidadivuHost::Pairing::PairingDecisionWaiter waiter(Support::SystemClock::shared(), std::chrono::milliseconds(20));
    const auto waited = waiter.waitForDecision("X", 1);
    EXPECT_EQ(waited.end, DidadivuHost::Pairing::PairingWaitEnd::timedOut);
    // A timeout gives no decision at all, which keeps it apart from a user's no.
    EXPECT_EQ(waited.decision, std::nullopt);
    // Once the wait is over its identifier is unknown again, so a late answer is turned down.
    EXPECT_FALSE(waiter.respondToPairing("X", true));
}

TEST(PairingDecisionWaiter, AnAnswerGivenAsSoonAsTheRequestIsAnnouncedIsKept) {
    // A supervisor may answer the moment it reads the request line; the
    // answer must not be taken for one to an unknown request.
    auto clock = std::make_shared<Fakes::ManualClock>();
    DidadivuHost::Pairing::PairingDecisionWaiter waiter(clock, std::chrono::seconds(30));
    bool accepted = false;
    // The callback runs inside waitForDecision and answers at once. The request must therefore be
    // on record before it is announced, and no lock that respondToPairing needs may be held during
    // the call. The clock never moves here, so a lost answer would leave the test waiting for
    // good.
    const auto waited = waiter.waitForDecision("REQ", 1, [&] { accepted = waiter.respondToPairing("REQ", true); });
    EXPECT_TRUE(accepted);
    EXPECT_EQ(waited.end, DidadivuHost::Pairing::PairingWaitEnd::answered);
    EXPECT_EQ(waited.decision, std::optional<bool>(true));
}

TEST(PairingPolicy, GateInForce) {
    // The gate is in force when approval is required or a pin is given. What counts is that there
    // is a pin, not what it says, so this is the one combination of the four that leaves it off.
    EXPECT_FALSE((DidadivuHost::Pairing::PairingPolicy{false, std::nullopt, {}}.gateInForce()));
    EXPECT_TRUE(
        (DidadivuHost::Pairing::PairingPolicy{false, std::string(), {}}.gateInForce()));  // given, even when empty
    EXPECT_TRUE((DidadivuHost::Pairing::PairingPolicy{false, std::string("AB"), {}}.gateInForce()));
    EXPECT_TRUE((DidadivuHost::Pairing::PairingPolicy{true, std::nullopt, {}}.gateInForce()));
}

}  // namespace
